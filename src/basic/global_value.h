#pragma once
// The value of a global variable. Every value carries both a number and a text, so a reader may
// take it either way, whatever kind of value was assigned.

#include <cstdint>

#include "nstl/string.h"

class GlobalValue {
 public:
  enum Type : int32_t { kNone = 0, kNumber = 1, kString = 2 };

  // Type none: number 0, text "0".
  GlobalValue();
  // Numbers: a bool counts 0 or 1; the text is the number in "%g".
  explicit GlobalValue(bool value);
  explicit GlobalValue(int value);
  explicit GlobalValue(float value);
  explicit GlobalValue(double value);
  // Texts (narrow ones in the ANSI code page, UTF-8 here): the number is the text read with
  // "%lf" in the "C" locale, 0 when it does not start with one.
  explicit GlobalValue(const char* text);
  explicit GlobalValue(const nstl::string& text);
  explicit GlobalValue(const wchar_t* text);
  explicit GlobalValue(const nstl::wstring& text);

  Type GetType() const { return type_; }
  // |number| above the single-precision 1e-8.
  bool AsBool() const;
  // Truncated toward zero; out-of-range numbers saturate and NaN gives 0.
  int64_t AsInt64() const;
  double AsDouble() const { return number_; }
  nstl::string GetString() const;
  const nstl::wstring& GetWString() const { return text_; }
  // The narrow text has the same length and bytes as `text`.
  bool EqualsString(const nstl::string& text) const;
  bool EqualsString(const char* text) const;

 private:
  void SetNumber(double value);
  void SetText(const nstl::wstring& text);

  Type type_ = kNone;
  double number_ = 0;
  nstl::wstring text_;
};
