/*
 * Every GlobalValue holds both a number and a text, and this code keeps the two in step. Each
 * numeric constructor goes through SetNumber, which prints the number with "%g". Each text
 * constructor goes through SetText, which keeps the wide text and parses its narrow form for the
 * number. Narrow input is widened first, and a null pointer reads as an empty text. Readers then
 * take AsBool, AsInt64 or either text back from the stored fields, whatever the type.
 */
#include "basic/global_value.h"

#include <cmath>

#include "basic/str_fmt.h"
#include "basic/str_proc.h"

namespace {

// The threshold is the single-precision constant widened, so 1e-8 itself counts as true.
const double kTrueAbove = static_cast<double>(1e-8f);

nstl::wstring FromAnsi(const char* text) {
  nstl::wstring wide;
  StrProc::MultiByteToWide(&wide, nstl::string(text ? text : ""));
  return wide;
}

}  // namespace

// The type stays none and the number keeps its initializer 0, so only the text needs setting here.
GlobalValue::GlobalValue() : text_(L"0") {}
GlobalValue::GlobalValue(bool value) { SetNumber(value ? 1.0 : 0.0); }
GlobalValue::GlobalValue(int value) { SetNumber(value); }
GlobalValue::GlobalValue(float value) { SetNumber(value); }
GlobalValue::GlobalValue(double value) { SetNumber(value); }
GlobalValue::GlobalValue(const char* text) { SetText(FromAnsi(text)); }
GlobalValue::GlobalValue(const nstl::string& text) { SetText(FromAnsi(text.c_str())); }
GlobalValue::GlobalValue(const wchar_t* text) { SetText(nstl::wstring(text ? text : L"")); }
GlobalValue::GlobalValue(const nstl::wstring& text) { SetText(text); }

void GlobalValue::SetNumber(double value) {
  type_ = kNumber;
  number_ = value;
  // "%g" keeps six significant digits: 0.5 gives "0.5", 1234567.0 gives "1.23457e+06" and 1e20
  // gives "1e+20".
  text_ = StrProc::Wide(StrFmt::FormatA("%g", value));
}

void GlobalValue::SetText(const nstl::wstring& text) {
  type_ = kString;
  text_ = text;
  // text_ is stored before parsing because GetString reads text_, so the number always comes from
  // the new text.
  number_ = StrProc::ParseDouble(GetString().c_str());
}

// For example, 1e-9 is false, while 0.5 and -2 are true.
bool GlobalValue::AsBool() const { return std::fabs(number_) > kTrueAbove; }

int64_t GlobalValue::AsInt64() const {
  // A plain conversion of a number outside the 64-bit range is undefined behaviour.
  if (std::isnan(number_)) return 0;
  // The bound is 2^63 because INT64_MAX has no exact double. Every double at or above 2^63 is out
  // of range, while -2^63 equals INT64_MIN, so the next test returns the right value at the
  // boundary too.
  if (number_ >= 9223372036854775808.0) return INT64_MAX;
  if (number_ <= -9223372036854775808.0) return INT64_MIN;
  // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int64_t>(number_);
}

nstl::string GlobalValue::GetString() const {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, text_);
  return narrow;
}

bool GlobalValue::EqualsString(const nstl::string& text) const { return GetString() == text; }

bool GlobalValue::EqualsString(const char* text) const {
  return GetString() == nstl::string(text ? text : "");
}
