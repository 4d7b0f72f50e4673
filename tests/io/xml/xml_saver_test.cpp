/*
 * Tests the XML serialiser behind IXmlSaver in both directions. A writing saver from
 * CreateXmlSaver turns nested StartChunk/FinishChunk calls, named values and attributes into an
 * indented document under a Base root. A reading saver over the same bytes looks those values up
 * again by name or by item index. Most tests write a document with WriteDoc, check fragments of
 * its text, then read it back with ReadDoc and compare. Others feed documents built by Doc to pin
 * down fallbacks, captured warnings, href resolution against a folder stack, variable scopes,
 * lifetime rules and shared objects rebuilt through the class factory.
 */
#include "io/xml/xml_saver.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basic/object_factory.h"
#include "basic/str_fmt.h"
#include "io/streams/data_stream.h"
#include "io/streams/file_stream.h"
#include "io/xml/lxml.h"
#include "io/xml/xml_saver_chunk.h"
#include "support/temp_dir.h"
#include "support/warning_capture.h"

namespace {

using TestSupport::Captured;
using TestSupport::IsWarning;

// The source unit IsWarning expects to find in each captured warning line.
constexpr char kUnit[] = "xml_saver_chunk.cpp";

// Copies by size, so zero bytes inside the text survive the conversion.
std::string Std(const nstl::string& s) { return std::string(s.c_str(), s.size()); }

// Write is skipped for an empty text, so an empty string gives an empty stream, which a reading
// saver refuses (see CreationNeedsAStreamAndBytesToRead).
Strong<CMemoryStream> StreamOf(const std::string& bytes) {
  Strong<CMemoryStream> stream(new CMemoryStream());
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return stream;
}

// Takes the stream's whole contents, GetSize bytes from Begin; used only once the writing saver
// has finished or gone.
std::string Content(CDataStream* stream) {
  return std::string(reinterpret_cast<const char*>(stream->Begin()), stream->GetSize());
}

// The local Strong handle is dropped on return while the saver lives on; path is the document path
// that relative hrefs are resolved against.
CObjectRef<IXmlSaver> ReadDoc(const std::string& text, const char* path = "") {
  Strong<CMemoryStream> stream = StreamOf(text);
  return CObjectRef<IXmlSaver>(CreateXmlSaver(stream.Get(), IXmlSaver::kRead, path));
}

// Runs `body` on a writing saver and returns the finished document.
template <class Body>
std::string WriteDoc(Body body, const char* path = "") {
  Strong<CMemoryStream> stream(new CMemoryStream());
  {
    // The enclosing block ends the saver before the contents are taken, so nothing it writes at
    // release is missed.
    CObjectRef<IXmlSaver> saver(CreateXmlSaver(stream.Get(), IXmlSaver::kWrite, path));
    body(saver.Get());
    EXPECT_TRUE(saver->Finish());
  }
  return Content(stream.Get());
}

// Same declaration and root as the writer emits, but with no line breaks or tabs inside Base, so
// hand-built bodies stay compact; the reader does not depend on that white space.
std::string Doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Base>" + body + "</Base>\r\n";
}

// ---- document shape and value texts ----

TEST(XmlSaver, WritesDeclarationRootAndNamedValues) {
  // Exact text: each nesting level adds one tab, each line ends in CR LF, and the value 5 gets an
  // element of its own.
  std::string text = WriteDoc([](IXmlSaver* s) {
    ASSERT_TRUE(s->StartChunk("file", 0));
    int32_t size = 5;
    EXPECT_TRUE(s->DataChunkInt("size", &size, 0));
    s->FinishChunk();
  });
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<Base>\r\n"
            "\t<file>\r\n"
            "\t\t<size>5</size>\r\n"
            "\t</file>\r\n"
            "</Base>\r\n");
}

struct NumberCase {
  double value;
  const char* text;
};

TEST(XmlSaver, DoublesKeepTheirExponentAndRoundTrip) {
  // Each value must print in exactly this short form, exponent included (1e+06, not 1000000), and
  // the float copy must print the same text.
  const NumberCase cases[] = {
      {0.5, "0.5"}, {1e+06, "1e+06"}, {1e-05, "1e-05"}, {-2.5e+10, "-2.5e+10"}, {0, "0"}};
  for (const NumberCase& c : cases) {
    std::string text = WriteDoc([&](IXmlSaver* s) {
      double d = c.value;
      float f = static_cast<float>(c.value);
      EXPECT_TRUE(s->DataChunkDouble("d", &d, 0));
      EXPECT_TRUE(s->DataChunkFloat("f", &f, 0));
    });
    EXPECT_NE(text.find(std::string("<d>") + c.text + "</d>"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("<f>") + c.text + "</f>"), std::string::npos) << text;

    // Starting from 123 shows that the read really replaced the values.
    auto saver = ReadDoc(text);
    double d = 123;
    float f = 123;
    EXPECT_TRUE(saver->DataChunkDouble("d", &d, 0));
    EXPECT_TRUE(saver->DataChunkFloat("f", &f, 0));
    EXPECT_EQ(d, c.value) << c.text;
    // The float is compared with the float conversion of the value, since float keeps fewer digits
    // than double.
    EXPECT_EQ(f, static_cast<float>(c.value)) << c.text;
  }
}

TEST(XmlSaver, IntegersBoolsAndWholeInt64RoundTrip) {
  // -9007199254740993 needs more than the 53 bits a double holds exactly, so it would not survive
  // if 64-bit integers went through floating point.
  const int64_t bigs[] = {INT64_MIN, -9007199254740993LL, 4294967296LL, INT64_MAX};
  std::string text = WriteDoc([&](IXmlSaver* s) {
    int32_t low = INT32_MIN, high = INT32_MAX;
    bool yes = true, no = false;
    s->DataChunkInt("low", &low, 0);
    s->DataChunkInt("high", &high, 0);
    s->DataChunkBool("yes", &yes, 0);
    s->DataChunkBool("no", &no, 0);
    for (int64_t v : bigs) {
      // A null name with a positive index writes an unnamed item; the read below finds these as
      // Item elements.
      ASSERT_TRUE(s->StartChunk(nullptr, 1));
      s->DataChunkInt64("v", &v, 0);
      s->FinishChunk();
    }
  });
  EXPECT_NE(text.find("<low>-2147483648</low>"), std::string::npos);
  EXPECT_NE(text.find("<yes>true</yes>"), std::string::npos);
  EXPECT_NE(text.find("<no>false</no>"), std::string::npos);
  EXPECT_NE(text.find("<v>-9223372036854775808</v>"), std::string::npos);
  EXPECT_NE(text.find("<v>9223372036854775807</v>"), std::string::npos);

  auto saver = ReadDoc(text);
  int32_t low = 0, high = 0;
  bool yes = false, no = true;
  EXPECT_TRUE(saver->DataChunkInt("low", &low, 0));
  EXPECT_TRUE(saver->DataChunkInt("high", &high, 0));
  EXPECT_TRUE(saver->DataChunkBool("yes", &yes, 0));
  EXPECT_TRUE(saver->DataChunkBool("no", &no, 0));
  EXPECT_EQ(low, INT32_MIN);
  EXPECT_EQ(high, INT32_MAX);
  EXPECT_TRUE(yes);
  EXPECT_FALSE(no);
  // When reading, an item index counts all children of the current element: after the four named
  // values the items sit at positions 5 to 8, hence 5 + i.
  ASSERT_EQ(saver->CountChunks(), 8);  // four values and four items
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(saver->StartChunk("Item", 5 + i));
    int64_t v = 0;
    EXPECT_TRUE(saver->DataChunkInt64("v", &v, 0));
    EXPECT_EQ(v, bigs[i]);
    saver->FinishChunk();
  }
}

// A user locale with a decimal comma on this thread must change neither the text nor the
// reading; the saver never touches the process locale.
TEST(XmlSaver, NumbersUseTheCLocaleWhateverTheThreadLocale) {
  // This locale formats numbers with a decimal comma; the test is skipped where it is not
  // installed.
  locale_t comma = newlocale(LC_ALL_MASK, "de_DE.utf8", nullptr);
  if (!comma) GTEST_SKIP() << "no de_DE.utf8 locale";
  char before[64];
  // The process-wide numeric locale name is copied first, so the check at the end can show it
  // never changed.
  std::snprintf(before, sizeof(before), "%s", setlocale(LC_NUMERIC, nullptr));
  // uselocale affects only this thread; the previous locale is put back after the saver is gone.
  locale_t previous = uselocale(comma);

  std::string text = WriteDoc([](IXmlSaver* s) {
    double d = 2.5;
    s->DataChunkDouble("d", &d, 0);
    s->AttributeDouble("a", &d);
  });
  EXPECT_NE(text.find("<d>2.5</d>"), std::string::npos) << text;
  EXPECT_NE(text.find("a=\"2.5\""), std::string::npos) << text;
  auto saver = ReadDoc(text);
  double d = 0, a = 0;
  EXPECT_TRUE(saver->DataChunkDouble("d", &d, 0));
  EXPECT_TRUE(saver->AttributeDouble("a", &a));
  // The saver is released while the comma locale is still active, so all of its work, release
  // included, runs under it.
  saver.Reset();

  uselocale(previous);
  freelocale(comma);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(a, 2.5);
  // Equal to the saved name means the saver never switched the process locale.
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), before);
}

// ---- reading named values ----

struct IntCase {
  const char* name;
  int32_t expected;
  bool result;
};

// Integer lookup tries a child element of the given name first and then an attribute of the
// current element.
TEST(XmlSaver, NamedIntegersFallBackAndKeepDefaults) {
  auto saver =
      ReadDoc(Doc("<list size=\"7\" blank=\"\" neg=\"-12\" ws=\" 3\">"
                  "<hex>0x1F</hex><tail>12abc</tail><wrap>4294967295</wrap><none></none>"
                  "<item>9</item></list>"));
  ASSERT_TRUE(saver->StartChunk("list", 0));
  // Traces: "0x1F" reads as hexadecimal 31; "12abc" stops at a, giving 12; 4294967295 wraps to -1
  // in 32 bits; " 3" has a space where the first digit should be, giving 0.
  const IntCase cases[] = {
      {"hex", 31, true},       // "0x" and hexadecimal digits
      {"tail", 12, true},      // stops at the first other character
      {"wrap", -1, true},      // wraps like the 32-bit word
      {"size", 7, true},       // no child: the attribute
      {"neg", -12, true},      //
      {"ws", 0, true},         // no digits where the number should start
      {"blank", 100, true},    // an empty attribute keeps the value
      {"missing", 100, true},  // nothing at all keeps the value and succeeds
      {"none", 100, false},    // an empty child fails
      {"Item", 9, true},       // a container's value in its child "item"
      {"item", 9, true},       //
  };
  // Each case starts from 100, so a final 100 shows the value was kept rather than read.
  for (const IntCase& c : cases) {
    int32_t value = 100;
    EXPECT_EQ(saver->DataChunkInt(c.name, &value, 0), c.result) << c.name;
    EXPECT_EQ(value, c.expected) << c.name;
  }
  saver->FinishChunk();

  // Without a child "item", an item value is missing and fails.
  ASSERT_TRUE(saver->StartChunk(nullptr, 0));
  int32_t value = 100;
  // At this level there is no child named item, so Item has nothing to read, fails and keeps 100.
  EXPECT_FALSE(saver->DataChunkInt("Item", &value, 0));
  EXPECT_EQ(value, 100);
}

TEST(XmlSaver, OtherNamedValuesFailWhenMissingOrEmpty) {
  // Bool forms seen here: "t", "1" and "True" read as true, while "yes" reads as false.
  auto saver = ReadDoc(Doc("<v b1=\"True\" b2=\"yes\" d=\"\"><t>t</t><one>1</one><e/></v>"));
  ASSERT_TRUE(saver->StartChunk("v", 0));
  bool b = false;
  EXPECT_TRUE(saver->DataChunkBool("t", &b, 0));
  EXPECT_TRUE(b);
  b = false;
  EXPECT_TRUE(saver->DataChunkBool("one", &b, 0));
  EXPECT_TRUE(b);
  b = false;
  EXPECT_TRUE(saver->DataChunkBool("b1", &b, 0));
  EXPECT_TRUE(b);
  b = true;
  // Starting from true makes the false result visible.
  EXPECT_TRUE(saver->DataChunkBool("b2", &b, 0));
  EXPECT_FALSE(b);

  double d = 4;
  // Unlike integers, a double fails on an empty attribute, an empty child and a missing name, and
  // keeps its value each time; a missing bool fails as well.
  EXPECT_FALSE(saver->DataChunkDouble("d", &d, 0));
  EXPECT_FALSE(saver->DataChunkDouble("e", &d, 0));
  EXPECT_FALSE(saver->DataChunkDouble("missing", &d, 0));
  b = true;
  EXPECT_FALSE(saver->DataChunkBool("missing", &b, 0));
  EXPECT_EQ(d, 4);
  EXPECT_TRUE(b);
}

TEST(XmlSaver, UnsignedFieldsTravelAsSignedIntegers) {
  std::string text = WriteDoc([](IXmlSaver* s) {
    uint32_t field = 4000000000u;
    // AddInt moves an unsigned field through its signed 32-bit pattern: 4000000000 - 4294967296 =
    // -294967296 is written, and reading that text gives 4000000000 back. A missing name keeps the
    // field and still succeeds, as DataChunkInt does.
    EXPECT_TRUE(IXmlSaver::AddInt(s, "u", 0, &field));
    EXPECT_EQ(field, 4000000000u);
  });
  EXPECT_NE(text.find("<u>-294967296</u>"), std::string::npos);
  auto saver = ReadDoc(text);
  uint32_t field = 0, untouched = 77;
  EXPECT_TRUE(IXmlSaver::AddInt(saver.Get(), "u", 0, &field));
  EXPECT_EQ(field, 4000000000u);
  EXPECT_TRUE(IXmlSaver::AddInt(saver.Get(), "missing", 0, &untouched));
  EXPECT_EQ(untouched, 77u);
}

// ---- containers ----

TEST(XmlSaver, ContainerOfThreeItemsCountsThree) {
  std::string text = WriteDoc([](IXmlSaver* s) {
    ASSERT_TRUE(s->StartChunk("list", 0));
    for (int32_t i = 1; i <= 3; ++i) {
      // Inside a container a positive index writes an Item element whatever name is passed;
      // "ignored" never appears in the text.
      ASSERT_TRUE(s->StartChunk("ignored", i));
      int32_t v = i * 10;
      s->DataChunkInt("v", &v, 0);
      s->FinishChunk();
    }
    // While writing, CountChunks gives 3 after three items have been started in the open chunk.
    EXPECT_EQ(s->CountChunks(), 3);
    s->FinishChunk();
  });
  EXPECT_NE(text.find("<list>\r\n\t\t<Item>"), std::string::npos) << text;

  auto saver = ReadDoc(text);
  ASSERT_TRUE(saver->StartChunk("list", 0));
  ASSERT_EQ(saver->CountChunks(), 3);
  for (int32_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(saver->StartChunk("Item", i));
    int32_t v = 0;
    EXPECT_TRUE(saver->DataChunkInt("v", &v, 0));
    EXPECT_EQ(v, i * 10);
    saver->FinishChunk();
  }
  // Indices past the item count fail, the largest int included.
  EXPECT_FALSE(saver->StartChunk("Item", 4));
  EXPECT_FALSE(saver->StartChunk("Item", INT32_MAX));
}

TEST(XmlSaver, SkipedItemIsNotEnteredAndOtherNamesWarn) {
  // Four children: a plain Item, an Item marked skiped, a lower-case item and an element named
  // Other.
  auto saver = ReadDoc(
      Doc("<list><Item><v>1</v></Item><Item skiped=\"1\"><v>2</v></Item><item><v>3</v></item>"
          "<Other><v>4</v></Other></list>"));
  ASSERT_TRUE(saver->StartChunk("list", 0));
  EXPECT_EQ(saver->CountChunks(), 4);
  // The item with skiped="1" is counted but StartChunk refuses to enter it.
  EXPECT_FALSE(saver->StartChunk("Item", 2));
  ASSERT_TRUE(saver->StartChunk("Item", 3));  // lower case is an item too
  saver->FinishChunk();

  bool entered = false;
  // An element at an item position whose name is neither Item nor item is still entered, with a
  // warning naming its ordinal and element name.
  std::string out = Captured([&] { entered = saver->StartChunk("Item", 4); });
  EXPECT_TRUE(IsWarning(out, kUnit, "Wrong 4th item of container (Other)"));
  ASSERT_TRUE(entered);
  int32_t v = 0;
  EXPECT_TRUE(saver->DataChunkInt("v", &v, 0));
  EXPECT_EQ(v, 4);
  saver->FinishChunk();
  // Still inside "list": the pairs matched.
  EXPECT_EQ(saver->CountChunks(), 4);
}

TEST(XmlSaver, ChildrenAreFoundInAnyOrder) {
  // Lookup goes by name, not by document order or by earlier lookups, so each name is found twice
  // in a shuffled order.
  auto saver = ReadDoc(Doc("<a>1</a><b>2</b><c>3</c>"));
  const char* order[] = {"c", "a", "b", "b", "a", "c"};
  for (const char* name : order) {
    int32_t v = 0;
    EXPECT_TRUE(saver->DataChunkInt(name, &v, 0));
    EXPECT_EQ(v, name[0] - 'a' + 1) << name;
  }
}

TEST(XmlSaver, GetChunkGivesNameAndDecodedText) {
  auto saver = ReadDoc(Doc("<first>a &amp; b</first><second/>"));
  nstl::string name("x"), text("y");
  // GetChunk takes a zero-based index over the current element's children and fills the name and
  // the entity-decoded text; an empty element gives an empty text.
  saver->GetChunk(0, &name, &text);
  EXPECT_EQ(Std(name), "first");
  EXPECT_EQ(Std(text), "a & b");
  saver->GetChunk(1, &name, &text);
  EXPECT_EQ(Std(name), "second");
  EXPECT_EQ(Std(text), "");
  name = "kept";
  // Indices 2 and -1 are out of range and leave the outputs untouched.
  saver->GetChunk(2, &name, &text);
  saver->GetChunk(-1, &name, &text);
  EXPECT_EQ(Std(name), "kept");
}

// ---- texts, raw data, GUIDs ----

TEST(XmlSaver, StringsRoundTripWithEntitiesAndUtf8) {
  // The narrow text holds all five characters that need entities; the wide text includes a
  // character outside the basic plane.
  const nstl::string narrow("a<b>&\"c'd");
  const nstl::wstring wide(L"Gr\u00fc\u00dfe \u2713 \U0001F600");
  std::string text = WriteDoc([&](IXmlSaver* s) {
    nstl::string n = narrow;
    nstl::wstring w = wide;
    ASSERT_TRUE(s->StartChunk("n", 0));
    EXPECT_TRUE(s->DataChunkString(&n));
    s->FinishChunk();
    ASSERT_TRUE(s->StartChunk("w", 0));
    EXPECT_TRUE(s->DataChunkWString(&w));
    s->FinishChunk();
  });
  // Each special character becomes its entity, and the wide string is written as UTF-8 bytes.
  EXPECT_NE(text.find("<n>a&lt;b&gt;&amp;&quot;c&apos;d</n>"), std::string::npos) << text;
  EXPECT_NE(text.find("<w>Gr\xC3\xBC\xC3\x9F"
                      "e \xE2\x9C\x93 \xF0\x9F\x98\x80</w>"),
            std::string::npos);

  auto saver = ReadDoc(text);
  nstl::string n;
  nstl::wstring w;
  ASSERT_TRUE(saver->StartChunk("n", 0));
  EXPECT_TRUE(saver->DataChunkString(&n));
  saver->FinishChunk();
  ASSERT_TRUE(saver->StartChunk("w", 0));
  EXPECT_TRUE(saver->DataChunkWString(&w));
  saver->FinishChunk();
  EXPECT_TRUE(n == narrow);
  EXPECT_TRUE(w == wide);
}

// Texts that have broken the printed document before: each is written as an element's text
// and as an attribute value, with an integer after it, and must read back unchanged through the
// serialiser's own reader and through the document model.
TEST(XmlSaver, HostileTextsReadBackThroughBothReaders) {
  // The texts mix both quote kinds, entity-like and tag-like text, CDATA markers, control bytes
  // and raw multi-byte UTF-8; each must come back exactly.
  const std::string hostile[] = {
      "say \"hi\"",
      "it's",
      "both \" and ' marks",
      "A&#x41;B",
      "x&#x</Item><Item>injected;",
      "&#x41",
      "&amp;",
      "&lt;&quot;&apos;&gt;",
      "a<b>c",
      "<![CDATA[x]]>",
      "]]>",
      "\x01\x02\x1f\x7f",
      "tab\tand\x0b",
      "line\xE2\x80\xA8separator",
      "&",
  };
  std::string text = WriteDoc([&](IXmlSaver* s) {
    for (size_t i = 0; i < std::size(hostile); ++i) {
      // Each item carries the text in attribute v and in a child text, followed by an integer n,
      // so a text that escaped its element would disturb the value after it.
      ASSERT_TRUE(s->StartChunk("Item", int32_t(i) + 1));
      nstl::string value(hostile[i].c_str(), hostile[i].size());
      EXPECT_TRUE(s->AttributeString("v", &value));
      ASSERT_TRUE(s->StartChunk("text", 0));
      EXPECT_TRUE(s->DataChunkString(&value));
      s->FinishChunk();
      int32_t number = int32_t(i) + 100;
      EXPECT_TRUE(s->DataChunkInt("n", &number));
      s->FinishChunk();
    }
  });

  // The first read goes through the saver's own reader.
  auto saver = ReadDoc(text);
  for (size_t i = 0; i < std::size(hostile); ++i) {
    SCOPED_TRACE(hostile[i]);
    ASSERT_TRUE(saver->StartChunk("Item", int32_t(i) + 1));
    nstl::string attribute, element;
    int32_t number = -1;
    EXPECT_TRUE(saver->AttributeString("v", &attribute));
    ASSERT_TRUE(saver->StartChunk("text", 0));
    EXPECT_TRUE(saver->DataChunkString(&element));
    saver->FinishChunk();
    EXPECT_TRUE(saver->DataChunkInt("n", &number));
    saver->FinishChunk();
    EXPECT_EQ(Std(attribute), hostile[i]);
    EXPECT_EQ(Std(element), hostile[i]);
    EXPECT_EQ(number, int32_t(i) + 100);
  }

  // A second, separate parse through the NLXML document model must see the same texts and exactly
  // one element per item.
  NLXML::CXMLDocument doc;
  ASSERT_NE(doc.Parse(text.data(), text.data() + text.size()), nullptr) << text;
  NLXML::CXMLElement* base = doc.GetRoot();
  ASSERT_NE(base, nullptr);
  std::vector<NLXML::CXMLElement*> items;
  // Only element nodes are kept; any other node types among the children are ignored.
  for (NLXML::CXMLNode* child : base->GetChildren()) {
    if (child->GetType() == NLXML::XML_ELEMENT) {
      items.push_back(static_cast<NLXML::CXMLElement*>(child));
    }
  }
  ASSERT_EQ(items.size(), std::size(hostile));
  for (size_t i = 0; i < std::size(hostile); ++i) {
    SCOPED_TRACE(hostile[i]);
    const NLXML::CXMLAttribute* attribute = items[i]->FindAttribute("v");
    NLXML::CXMLElement* element = items[i]->FindElement("text");
    NLXML::CXMLElement* number = items[i]->FindElement("n");
    ASSERT_TRUE(attribute && element && number);
    EXPECT_EQ(Std(attribute->GetValue()), hostile[i]);
    EXPECT_EQ(Std(element->GetValue()), hostile[i]);
    EXPECT_EQ(Std(number->GetValue()), std::to_string(i + 100));
  }
}

TEST(XmlSaver, RawDataIsLowerCaseHexAndNeverOverrunsTheBuffer) {
  const uint8_t bytes[4] = {0xDE, 0xAD, 0x0B, 0xEF};
  std::string text = WriteDoc([&](IXmlSaver* s) {
    uint8_t copy[4];
    std::memcpy(copy, bytes, 4);
    EXPECT_TRUE(s->DataChunkRaw("blob", copy, 4, 0));
  });
  // Each byte becomes two lower-case hex digits, in order, with no separators: DE AD 0B EF gives
  // dead0bef.
  EXPECT_NE(text.find("<blob>dead0bef</blob>"), std::string::npos) << text;

  auto saver = ReadDoc(text);
  uint8_t back[4] = {};
  EXPECT_TRUE(saver->DataChunkRaw("blob", back, 4, 0));
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
  EXPECT_FALSE(saver->DataChunkRaw("missing", back, 4, 0));

  struct RawCase {
    const char* text;
    bool warns;
    uint8_t expected[4];
  };
  // Traces into a 4-byte buffer prefilled with 0x55: "A1B2C3" fills three bytes and warns, the
  // fourth stays 0x55; sixteen digits fill four bytes and warn; an empty text zeroes the buffer
  // silently; a single digit writes nothing and warns; "A1xxC3D4" stops at x after one byte
  // without a warning.
  const RawCase cases[] = {
      {"A1B2C3", true, {0xA1, 0xB2, 0xC3, 0x55}},     // short: the rest stays
      {"0102030405060708", true, {1, 2, 3, 4}},       // long: only what fits
      {"", false, {0, 0, 0, 0}},                      // empty: zeros
      {"7", true, {0x55, 0x55, 0x55, 0x55}},          // half a byte is no byte
      {"A1xxC3D4", false, {0xA1, 0x55, 0x55, 0x55}},  // no digit: the rest stays
  };
  for (const RawCase& c : cases) {
    auto doc = ReadDoc(Doc(std::string("<r>") + c.text + "</r>"));
    // Guard bytes around the buffer show any write past it.
    uint8_t buffer[8];
    std::memset(buffer, 0x55, sizeof(buffer));
    bool ok = false;
    std::string out = Captured([&] { ok = doc->DataChunkRaw("r", buffer + 2, 4, 0); });
    // Every case returns true, with or without a warning.
    EXPECT_TRUE(ok);
    if (c.warns)
      EXPECT_TRUE(IsWarning(out, kUnit, "Wrong bin chunk size")) << c.text;
    else
      EXPECT_EQ(out, "");
    EXPECT_EQ(std::memcmp(buffer + 2, c.expected, 4), 0) << c.text;
    // The two guard bytes on each side must still hold 0x55.
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(buffer[1], 0x55);
    EXPECT_EQ(buffer[6], 0x55);
    EXPECT_EQ(buffer[7], 0x55);
  }
}

TEST(XmlSaver, GuidsRoundTripInUpperCase) {
  // Written as 8-4-4-4-12 upper-case hex: Data1, Data2, Data3, then the first two bytes of Data4
  // and the remaining six.
  const GUID id = {0x0123ABCD, 0x4EF5, 0x6789, {0xAB, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xEF}};
  std::string text = WriteDoc([&](IXmlSaver* s) {
    GUID copy = id;
    EXPECT_TRUE(s->DataChunkGuid("id", &copy, 0));
  });
  EXPECT_NE(text.find("<id>0123ABCD-4EF5-6789-ABCD-0123456789EF</id>"), std::string::npos) << text;
  auto saver = ReadDoc(text);
  GUID back = {};
  EXPECT_TRUE(saver->DataChunkGuid("id", &back, 0));
  EXPECT_EQ(back, id);

  // Either case reads.
  auto lower = ReadDoc(Doc("<id>0123abcd-4ef5-6789-abcd-0123456789ef</id>"));
  back = GUID{};
  EXPECT_TRUE(lower->DataChunkGuid("id", &back, 0));
  EXPECT_EQ(back, id);
}

TEST(XmlSaver, ShortGuidTextIsNotRead) {
  auto saver = ReadDoc(Doc("<id>0123ABCD-4EF5</id><empty/>"));
  const GUID before = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  GUID value = before;
  bool ok = true;
  // A text too short for a GUID warns, fails and leaves every field as it was; the empty element
  // below fails the same way.
  std::string out = Captured([&] { ok = saver->DataChunkGuid("id", &value, 0); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(IsWarning(out, kUnit, "Getting out of bounds"));
  EXPECT_EQ(value, before);
  Captured([&] { EXPECT_FALSE(saver->DataChunkGuid("empty", &value, 0)); });
  EXPECT_EQ(value, before);
  EXPECT_FALSE(saver->DataChunkGuid("missing", &value, 0));
  // Each call left its chunk again.
  EXPECT_EQ(saver->CountChunks(), 2);
}

// ---- attributes and href ----

TEST(XmlSaver, AttributesRoundTrip) {
  std::string text = WriteDoc([](IXmlSaver* s) {
    ASSERT_TRUE(s->StartChunk("e", 0));
    nstl::string name("x&y");
    nstl::wstring wide(L"\u00e9t\u00e9");
    double d = 1e-05;
    float f = 0.25f;
    int32_t i = -3;
    bool b = true;
    EXPECT_TRUE(s->AttributeString("name", &name));
    EXPECT_FALSE(s->AttributeWString("wide", &wide));  // written all the same
    EXPECT_TRUE(s->AttributeDouble("d", &d));
    EXPECT_TRUE(s->AttributeFloat("f", &f));
    EXPECT_TRUE(s->AttributeInt("i", &i));
    EXPECT_TRUE(s->AttributeBool("b", &b));
    s->FinishChunk();
  });
  // Attributes follow the element name in the order they were set, & becomes &amp;, and an element
  // with no children closes with " />".
  EXPECT_NE(text.find("<e name=\"x&amp;y\" wide=\"\xC3\xA9t\xC3\xA9\" d=\"1e-05\" f=\"0.25\" "
                      "i=\"-3\" b=\"true\" />"),
            std::string::npos)
      << text;

  auto saver = ReadDoc(text);
  ASSERT_TRUE(saver->StartChunk("e", 0));
  nstl::string name;
  nstl::wstring wide;
  double d = 0;
  float f = 0;
  int32_t i = 0;
  bool b = false;
  EXPECT_TRUE(saver->AttributeString("name", &name));
  EXPECT_TRUE(saver->AttributeWString("wide", &wide));
  EXPECT_TRUE(saver->AttributeDouble("d", &d));
  EXPECT_TRUE(saver->AttributeFloat("f", &f));
  EXPECT_TRUE(saver->AttributeInt("i", &i));
  EXPECT_TRUE(saver->AttributeBool("b", &b));
  EXPECT_EQ(Std(name), "x&y");
  EXPECT_TRUE(wide == nstl::wstring(L"\u00e9t\u00e9"));
  EXPECT_EQ(d, 1e-05);
  EXPECT_EQ(f, 0.25f);
  EXPECT_EQ(i, -3);
  EXPECT_TRUE(b);
  // A missing attribute fails and keeps the integer, unlike a missing named integer value.
  EXPECT_FALSE(saver->AttributeInt("missing", &i));
  EXPECT_EQ(i, -3);
}

TEST(XmlSaver, HrefWrittenInOneFolderReadsBackInAnother) {
  const char* values[] = {"data/file.bin", "../up/file.bin", "/abs/path.bin", "a\\b.bin"};
  const char* expected[] = {"data/file.bin", "../up/file.bin", "/abs/path.bin", "a\\b.bin"};
  // Written under /games/one/doc.xml, a relative href gains a leading slash (data/file.bin becomes
  // /data/file.bin) and an absolute one a second (/abs/path.bin becomes //abs/path.bin). Reading
  // strips one leading slash, so each text returns unchanged under another folder.
  std::string text = WriteDoc(
      [&](IXmlSaver* s) {
        for (int i = 0; i < 4; ++i) {
          ASSERT_TRUE(s->StartChunk(nullptr, i + 1));
          const char* v = values[i];
          nstl::string href(v);
          EXPECT_TRUE(s->AttributeString("href", &href));
          s->FinishChunk();
        }
      },
      "/games/one/doc.xml");
  EXPECT_NE(text.find("<Item href=\"/data/file.bin\" />"), std::string::npos) << text;
  EXPECT_NE(text.find("<Item href=\"//abs/path.bin\" />"), std::string::npos) << text;

  auto saver = ReadDoc(text, "/elsewhere/two/doc.xml");
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(saver->StartChunk(nullptr, i + 1));
    nstl::string href;
    EXPECT_TRUE(saver->AttributeString("href", &href));
    EXPECT_EQ(Std(href), expected[i]);
    saver->FinishChunk();
  }
}

struct HrefCase {
  const char* href;
  const char* expected;
};

TEST(XmlSaver, RelativeHrefResolvesAgainstTheDocumentFolder) {
  // The folder of \games\a\b\doc.xml is used as /games/a/b: x.bin joins it, each .. removes one
  // folder, and surplus .. stops at the root (../../../../x.bin gives /x.bin). A leading slash or
  // backslash is only removed, the rest left as is, and an empty href stays empty and succeeds.
  const HrefCase cases[] = {
      {"x.bin", "/games/a/b/x.bin"},
      {"../shared/x.bin", "/games/a/shared/x.bin"},
      {"..\\shared\\x.bin", "/games/a/shared/x.bin"},
      {"../../../../x.bin", "/x.bin"},
      {"/from/root.bin", "from/root.bin"},
      {"\\from\\root.bin", "from\\root.bin"},
      {"", ""},
  };
  for (const HrefCase& c : cases) {
    auto saver =
        ReadDoc(Doc(std::string("<f href=\"") + c.href + "\"/>"), "\\games\\a\\b\\doc.xml");
    ASSERT_TRUE(saver->StartChunk("f", 0));
    nstl::string href("old");
    EXPECT_TRUE(saver->AttributeString("href", &href)) << c.href;
    EXPECT_EQ(Std(href), c.expected) << c.href;
  }
}

TEST(XmlSaver, FolderStackMovesTheHrefBase) {
  // The document path root/doc.xml puts root at the bottom of the folder stack and PushFolder adds
  // the folder of a file path above it: x.bin reads as root/sub/x.bin, then root/x.bin after one
  // pop, then plain x.bin once the stack is empty.
  auto saver = ReadDoc(Doc("<f href=\"x.bin\"/><g other=\"1\"/>"), "root/doc.xml");
  ASSERT_TRUE(saver->StartChunk("f", 0));
  nstl::string href;
  saver->PushFolder("root/sub/inner.xml");
  EXPECT_TRUE(saver->AttributeString("href", &href));
  EXPECT_EQ(Std(href), "root/sub/x.bin");
  saver->PopFolder();
  EXPECT_TRUE(saver->AttributeString("href", &href));
  EXPECT_EQ(Std(href), "root/x.bin");
  saver->PopFolder();
  EXPECT_TRUE(saver->AttributeString("href", &href));
  EXPECT_EQ(Std(href), "x.bin");
  std::string out = Captured([&] { saver->PopFolder(); });
  EXPECT_TRUE(IsWarning(out, kUnit, "Poping from empty stack!"));

  saver->SetFolderTrackingOff(true);
  saver->SetDocumentPath("ignored/doc.xml");
  EXPECT_TRUE(saver->AttributeString("href", &href));
  EXPECT_EQ(Std(href), "x.bin");
  saver->FinishChunk();

  nstl::string path;
  saver->GetDocumentPath(&path);
  EXPECT_EQ(Std(path), "root/doc.xml");
  ASSERT_TRUE(saver->StartChunk("g", 0));
  href = "kept";
  // An element without href makes AttributeString fail and keep its output.
  EXPECT_FALSE(saver->AttributeString("href", &href));
  EXPECT_EQ(Std(href), "kept");
}

TEST(XmlSaver, VariablesStandInForTextsAndHrefs) {
  // Variables live in a map handed to the saver: var replaces an element's text by a named value,
  // and hrefvar replaces href by a named path.
  Strong<CXMLChunkSaver::StringMap> vars(new CXMLChunkSaver::StringMap());
  vars->values.insert(nstl::string("who"), nstl::string("world"));
  vars->values.insert(nstl::string("n"), nstl::string("42"));
  vars->values.insert(nstl::string("pack"), nstl::string("/games/packs/../data/p.bin"));
  Strong<CMemoryStream> stream = StreamOf(
      Doc("<greeting var=\"who\">ignored</greeting><count var=\"n\">1</count>"
          "<f hrefvar=\"pack\" href=\"no.bin\"/><g hrefvar=\"none\"/><h var=\"none\">t</h>"));
  // Built directly rather than through CreateXmlSaver so that the map can be passed in.
  CObjectRef<IXmlSaver> saver(new CXMLChunkSaver(stream.Get(), "/doc/doc.xml", true, vars.Get()));

  nstl::string text;
  ASSERT_TRUE(saver->StartChunk("greeting", 0));
  EXPECT_TRUE(saver->DataChunkString(&text));
  EXPECT_EQ(Std(text), "world");
  saver->FinishChunk();
  int32_t count = 0;
  // The element's own text 1 is ignored; variable n supplies 42.
  EXPECT_TRUE(saver->DataChunkInt("count", &count, 0));
  EXPECT_EQ(count, 42);
  ASSERT_TRUE(saver->StartChunk("f", 0));
  EXPECT_TRUE(saver->AttributeString("href", &text));
  // The .. in the variable's path is folded, /games/packs/../data/p.bin giving /games/data/p.bin,
  // and the element's own href is not used.
  EXPECT_EQ(Std(text), "/games/data/p.bin");
  saver->FinishChunk();
  ASSERT_TRUE(saver->StartChunk("g", 0));
  // An unknown hrefvar makes href fail; below, an unknown var gives an empty text rather than the
  // element's own t.
  EXPECT_FALSE(saver->AttributeString("href", &text));
  saver->FinishChunk();
  ASSERT_TRUE(saver->StartChunk("h", 0));
  EXPECT_TRUE(saver->DataChunkString(&text));
  EXPECT_EQ(Std(text), "");
}

TEST(XmlSaver, VarScopesAndGlobalFlag) {
  auto saver = ReadDoc(Doc(""));
  nstl::string value("kept");
  // SetVar before any PushVarScope is dropped, and a failing GetVar keeps its output.
  saver->SetVar("a", "1");  // no scope: nothing
  EXPECT_FALSE(saver->GetVar("a", &value));
  saver->PushVarScope();
  saver->SetVar("a", "1");
  // A second SetVar of one name in the same scope replaces the first.
  saver->SetVar("a", "2");
  EXPECT_TRUE(saver->GetVar("a", &value));
  EXPECT_EQ(Std(value), "2");
  saver->PushVarScope();
  EXPECT_FALSE(saver->GetVar("a", &value));  // the top scope only
  saver->PopVarScope();
  EXPECT_TRUE(saver->GetVar("a", &value));
  saver->PopVarScope();
  // This pop finds no scope left; the saver carries on, and the variable is gone.
  saver->PopVarScope();
  EXPECT_FALSE(saver->GetVar("a", &value));

  auto other = ReadDoc(Doc(""));
  // The global flag is seen by a separate saver as well; SetGlobalFlag returns the value given to
  // it, true and then false.
  EXPECT_TRUE(saver->SetGlobalFlag(true));
  EXPECT_TRUE(other->GetGlobalFlag());
  EXPECT_FALSE(other->SetGlobalFlag(false));
  EXPECT_FALSE(saver->GetGlobalFlag());
}

// ---- creation, failures, lifetime ----

TEST(XmlSaver, CreationNeedsAStreamAndBytesToRead) {
  // A null stream gives no saver in either mode, and an empty stream gives none for reading.
  EXPECT_EQ(CreateXmlSaver(nullptr, IXmlSaver::kRead, ""), nullptr);
  EXPECT_EQ(CreateXmlSaver(nullptr, IXmlSaver::kWrite, ""), nullptr);
  Strong<CMemoryStream> empty(new CMemoryStream());
  EXPECT_EQ(CreateXmlSaver(empty.Get(), IXmlSaver::kRead, ""), nullptr);

  // Writing over the same empty stream works, and a mode value of 7 yields a writing saver.
  CObjectRef<IXmlSaver> writer(CreateXmlSaver(empty.Get(), 7, ""));
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->IsReading());
  auto reader = ReadDoc(Doc(""));
  EXPECT_TRUE(reader->IsReading());
  EXPECT_TRUE(reader->IsOk());
  EXPECT_GT(reader->GetSize(), 0u);
}

TEST(XmlSaver, MalformedDocumentFailsEveryStartChunk) {
  // None of these has a readable root: plain text, a declaration only, an unclosed element, an
  // unterminated attribute, a zero byte before the root, and nesting 100000 deep.
  const std::string inputs[] = {
      "not xml at all",
      "<?xml version=\"1.0\"?>",
      "<Base><a>1</a",
      "<Base><a href=\"unterminated",
      std::string("\0<Base/>", 8),
      [] {  // nested far deeper than any document of ours
        std::string deep = "<Base>";
        for (int i = 0; i < 100000; ++i) deep += "<a>";
        return deep;
      }(),
  };
  for (const std::string& input : inputs) {
    CObjectRef<IXmlSaver> saver;
    // A saver is still created, but it warns and reports not ok; each lookup then fails, counts
    // zero and leaves its output alone.
    std::string out = Captured([&] { saver = ReadDoc(input); });
    ASSERT_TRUE(saver) << input.substr(0, 40);
    EXPECT_TRUE(IsWarning(out, kUnit, "Can't find root node")) << input.substr(0, 40);
    EXPECT_FALSE(saver->IsOk());
    EXPECT_FALSE(saver->StartChunk("a", 0));
    EXPECT_FALSE(saver->StartChunk(nullptr, 0));
    EXPECT_FALSE(saver->StartChunk("Item", 1));
    int32_t value = 5;
    EXPECT_FALSE(saver->DataChunkInt("a", &value, 0));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(saver->CountChunks(), 0);
    EXPECT_EQ(saver->LoadObjectRef(), nullptr);
  }
}

// A stream that cannot grow beyond its first small block, like a full disk.
class FullStream : public CDataStream {
 public:
  // The stream's buffer is its own 64-byte array, and Reallocate does nothing, so a write needing
  // more room cannot grow it.
  FullStream() : CDataStream(kReadable | kWritable) {
    SetBuffer(block_, sizeof(block_), 0, 0, kReadable | kWritable);
  }
  void Reallocate(uint32_t, uint32_t) override {}

 private:
  uint8_t block_[64];
};

TEST(XmlSaver, FailedWriteIsReported) {
  Strong<FullStream> full(new FullStream());
  CObjectRef<IXmlSaver> saver(CreateXmlSaver(full.Get(), IXmlSaver::kWrite, "patching.cmd"));
  ASSERT_TRUE(saver);
  EXPECT_TRUE(saver->IsOk());
  nstl::string format("multi");
  ASSERT_TRUE(saver->StartChunk("format", 0));
  saver->DataChunkString(&format);
  saver->FinishChunk();
  // The finished document needs more than 64 bytes, so Finish fails and the saver reports not ok
  // from then on.
  EXPECT_FALSE(saver->Finish());
  EXPECT_FALSE(saver->IsOk());
  EXPECT_FALSE(saver->Finish());  // the result stays
}

TEST(XmlSaver, ReadOnlyStreamIsRefused) {
  TestSupport::TempDir dir;
  std::string path = dir.Write("doc.xml", Doc(""));
  // false opens the existing file for reading only.
  Strong<CFileStream> file(new CFileStream(path.c_str(), false));
  CObjectRef<IXmlSaver> saver;
  std::string out =
      Captured([&] { saver = CreateXmlSaver(file.Get(), IXmlSaver::kWrite, path.c_str()); });
  EXPECT_TRUE(IsWarning(out, kUnit, "Read only stream passed"));
  ASSERT_TRUE(saver);
  EXPECT_FALSE(saver->StartChunk("a", 0));
  EXPECT_FALSE(saver->IsOk());
  EXPECT_FALSE(saver->Finish());
  saver.Reset();
  // The file still holds exactly what was put there, so the refused saver wrote nothing, release
  // included.
  EXPECT_EQ(TestSupport::TempDir::Read(path), Doc(""));
}

TEST(XmlSaver, FinishEndsWritingAndDestructionWritesOnce) {
  Strong<CMemoryStream> stream(new CMemoryStream());
  CObjectRef<IXmlSaver> saver(CreateXmlSaver(stream.Get(), IXmlSaver::kWrite, ""));
  int32_t v = 1;
  EXPECT_TRUE(saver->DataChunkInt("v", &v, 0));
  // After Finish, StartChunk and DataChunkInt fail, Finish keeps returning true, and releasing the
  // saver leaves the bytes exactly as the first Finish wrote them.
  EXPECT_TRUE(saver->Finish());
  std::string text = Content(stream.Get());
  EXPECT_FALSE(saver->StartChunk("late", 0));
  EXPECT_FALSE(saver->DataChunkInt("late", &v, 0));
  EXPECT_TRUE(saver->Finish());
  saver.Reset();
  EXPECT_EQ(Content(stream.Get()), text);
  EXPECT_EQ(text.find("late"), std::string::npos);
}

TEST(XmlSaver, ReleasingTheSaverWritesTheDocument) {
  // Last object reference gone while a pointer reference remains: disposed, document written.
  Strong<CMemoryStream> stream(new CMemoryStream());
  IXmlSaver* raw = CreateXmlSaver(stream.Get(), IXmlSaver::kWrite, "");
  // CObjectPtr keeps the memory while CObjectRef is the only object reference; dropping that
  // reference disposes the saver, which writes the document although the object still exists.
  CObjectPtr<IXmlSaver> memory(raw);
  CObjectRef<IXmlSaver> saver(raw);
  int32_t v = 3;
  saver->DataChunkInt("v", &v, 0);
  saver.Reset();
  EXPECT_NE(Content(stream.Get()).find("<v>3</v>"), std::string::npos);
  memory.Reset();

  // Plain destruction.
  Strong<CMemoryStream> second(new CMemoryStream());
  {
    CObjectRef<IXmlSaver> s(CreateXmlSaver(second.Get(), IXmlSaver::kWrite, ""));
    s->DataChunkInt("v", &v, 0);
  }
  EXPECT_NE(Content(second.Get()).find("<v>3</v>"), std::string::npos);

  // Reset writes as destruction would and leaves the saver empty.
  Strong<CMemoryStream> third(new CMemoryStream());
  CObjectRef<IXmlSaver> s(CreateXmlSaver(third.Get(), IXmlSaver::kWrite, ""));
  s->DataChunkInt("v", &v, 0);
  // This Reset is the saver's own method, reached through operator->, not the holder's; it writes
  // the document and later StartChunk fails.
  s->Reset();
  EXPECT_NE(Content(third.Get()).find("<v>3</v>"), std::string::npos);
  EXPECT_FALSE(s->StartChunk("a", 0));
}

// ---- shared objects ----

class SharedNode : public ISerializable {
 public:
  // One method serves both directions: the name and value calls read or write by the saver's mode,
  // and IsReading picks LoadObjectRef or SaveObjectRef for next.
  void Serialize(IXmlSaver* saver) override {
    if (saver->StartChunk("name", 0)) {
      saver->DataChunkString(&name);
      saver->FinishChunk();
    }
    saver->DataChunkInt("value", &value, 0);
    if (saver->StartChunk("next", 0)) {
      if (saver->IsReading())
        next = saver->LoadObjectRef();
      else
        saver->SaveObjectRef(next.Get());
      saver->FinishChunk();
    }
  }

  nstl::string name;
  int32_t value = 0;
  CObjectRef<CObjectBase> next;

 protected:
  // Dropping next on dispose lets the following node go once nothing else holds it.
  void Dispose() override { next.Reset(); }
};

// A class the factory makes that the saver cannot fill.
class PlainObject : public CObjectBase {
 protected:
  // Nothing to release; PlainObject is registered with the factory but is not ISerializable, so a
  // shared item of its id cannot be filled.
  void Dispose() override {}
};

// Derives from a registered class but is never registered itself.
class Unregistered : public SharedNode {};

// Factory ids of the two classes; kNodeId is the number written as __ClassTypeID.
constexpr int32_t kNodeId = 73010;
constexpr int32_t kPlainId = 73011;
// Registration runs during static initialisation; tests assert kRegistered first so a failed
// registration shows up as a failure, not as a missing object.
const bool kRegistered = ObjectFactory<CObjectBase>::RegisterClass<SharedNode>(kNodeId) &&
                         ObjectFactory<CObjectBase>::RegisterClass<PlainObject>(kPlainId);

SharedNode* Node(const char* name, int32_t value) {
  auto* node = new SharedNode();
  node->name = name;
  node->value = value;
  return node;
}

// Formats the address as hex, at least eight digits, through unsigned long long, matching the key
// the saver writes; on a 64-bit build the whole address appears.
std::string KeyOf(const void* object) {
  char text[32];
  std::snprintf(text, sizeof(text), "%08llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
  return text;
}

TEST(XmlSaver, SharedClassesRoundTrip) {
  ASSERT_TRUE(kRegistered);
  CObjectRef<SharedNode> a(Node("a", 1));
  CObjectRef<SharedNode> b(Node("b", 2));
  a->next = b.Get();
  std::string text = WriteDoc([&](IXmlSaver* s) {
    ASSERT_TRUE(s->StartChunk("head", 0));
    // SaveObjectRef writes the object's key here; the objects themselves appear in entries keyed
    // by __ServerPtr with their class id, and reading back yields exactly two shared objects
    // though b is reached twice.
    s->SaveObjectRef(a.Get());
    s->FinishChunk();
    ASSERT_TRUE(s->StartChunk("other", 0));
    s->SaveObjectRef(b.Get());
    s->FinishChunk();
    ASSERT_TRUE(s->StartChunk("none", 0));
    s->SaveObjectRef(nullptr);
    s->FinishChunk();
  });
  // The whole address is the key: nothing is cut on a 64-bit machine.
  EXPECT_NE(text.find("<head>" + KeyOf(a.Get()) + "</head>"), std::string::npos) << text;
  EXPECT_NE(text.find("<__ServerPtr>" + KeyOf(b.Get()) + "</__ServerPtr>"), std::string::npos);
  // A null reference is written as eight zeros and reads back as null.
  EXPECT_NE(text.find("<none>00000000</none>"), std::string::npos);
  EXPECT_NE(text.find("<__ClassTypeID>73010</__ClassTypeID>"), std::string::npos);

  auto saver = ReadDoc(text);
  nstl::vector<CObjectRef<CObjectBase>> objects;
  // ListSharedObjects returns the count and fills the vector, with the head node first.
  EXPECT_EQ(saver->ListSharedObjects(&objects), 2);
  ASSERT_EQ(objects.size(), 2u);

  ASSERT_TRUE(saver->StartChunk("head", 0));
  auto* head = dynamic_cast<SharedNode*>(saver->LoadObjectRef());
  saver->FinishChunk();
  ASSERT_TRUE(saver->StartChunk("other", 0));
  auto* other = dynamic_cast<SharedNode*>(saver->LoadObjectRef());
  saver->FinishChunk();
  ASSERT_TRUE(saver->StartChunk("none", 0));
  EXPECT_EQ(saver->LoadObjectRef(), nullptr);
  saver->FinishChunk();

  ASSERT_NE(head, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Std(head->name), "a");
  EXPECT_EQ(head->value, 1);
  // a->next was saved as a key, so loading links head to the very object restored for other.
  EXPECT_EQ(head->next.Get(), other);  // the same object, not a copy
  EXPECT_EQ(Std(other->name), "b");
  EXPECT_EQ(other->next.Get(), nullptr);
  EXPECT_EQ(objects[0].Get(), head);
}

TEST(XmlSaver, SharedObjectsReferToEachOtherInAnyOrder) {
  ASSERT_TRUE(kRegistered);
  // Hand-built: k1 refers to k2, which comes later; a second k1 entry follows, then an unknown
  // class id 99999 and an item with no __ServerPtr.
  auto saver =
      ReadDoc(Doc("<ref>k1</ref><SharedClasses>"
                  "<Item><__ClassTypeID>73010</__ClassTypeID><__ServerPtr>k1</__ServerPtr>"
                  "<name>first</name><next>k2</next></Item>"
                  "<Item><__ClassTypeID>73010</__ClassTypeID><__ServerPtr>k2</__ServerPtr>"
                  "<name>second</name><next>00000000</next></Item>"
                  "<Item><__ClassTypeID>73010</__ClassTypeID><__ServerPtr>k1</__ServerPtr>"
                  "<name>duplicate</name></Item>"
                  "<Item><__ClassTypeID>99999</__ClassTypeID><__ServerPtr>k3</__ServerPtr></Item>"
                  "<Item><__ClassTypeID>73010</__ClassTypeID></Item>"
                  "</SharedClasses>"));
  ASSERT_TRUE(saver->StartChunk("ref", 0));
  auto* first = dynamic_cast<SharedNode*>(saver->LoadObjectRef());
  ASSERT_NE(first, nullptr);
  auto* second = dynamic_cast<SharedNode*>(first->next.Get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Std(second->name), "second");
  EXPECT_EQ(second->next.Get(), nullptr);
  // The duplicate key made no object; its fields went to the one that has the key.
  EXPECT_EQ(Std(first->name), "duplicate");
  nstl::vector<CObjectRef<CObjectBase>> objects;
  // Only k1 and k2 exist; the unknown class and the keyless item made no object.
  EXPECT_EQ(saver->ListSharedObjects(&objects), 2);
}

TEST(XmlSaver, SharedObjectsOfTheWrongTypeOrUnregisteredWarn) {
  ASSERT_TRUE(kRegistered);
  // Class 73011 is PlainObject, which the factory can make but the saver cannot fill, so reading
  // warns Wrong data type and lists nothing.
  std::string doc =
      Doc("<SharedClasses><Item><__ClassTypeID>73011</__ClassTypeID>"
          "<__ServerPtr>p</__ServerPtr></Item></SharedClasses>");
  CObjectRef<IXmlSaver> saver;
  std::string out = Captured([&] { saver = ReadDoc(doc); });
  EXPECT_TRUE(IsWarning(out, kUnit, "Wrong data type"));
  nstl::vector<CObjectRef<CObjectBase>> objects;
  EXPECT_EQ(saver->ListSharedObjects(&objects), 0);

  CObjectRef<SharedNode> stranger(new Unregistered());
  std::string text;
  out = Captured([&] {
    text = WriteDoc([&](IXmlSaver* s) {
      ASSERT_TRUE(s->StartChunk("ref", 0));
      s->SaveObjectRef(stranger.Get());
      s->FinishChunk();
    });
  });
  // Saving an unregistered class prints two warnings with its type name and writes -1 as the class
  // id.
  EXPECT_NE(out.find("\ttrying to save unregistered object \"(anonymous namespace)::"
                     "Unregistered\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\tUnregistered object of type \"(anonymous namespace)::Unregistered\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(text.find("<__ClassTypeID>-1</__ClassTypeID>"), std::string::npos);
}

// ---- a realistic document ----

struct Edge {
  bool beaten = false;
  int32_t syncVersionId = 0;
  int32_t weight = 0;
  nstl::wstring patchedTo;
  nstl::wstring torrentFile;
  bool operator==(const Edge&) const = default;
};

struct Version {
  nstl::wstring versionNumber;
  bool isCritical = false;
  std::vector<Edge> updates;
  bool operator==(const Version&) const = default;
};

// The three structs model a patch history with nested lists and 64-bit, double, GUID, raw and
// wide-string fields; the defaulted operator== compares every field for the round trip.
struct History {
  nstl::wstring ripTorrentFile;
  nstl::wstring versionFile;
  nstl::wstring repairInstallerFile;
  nstl::wstring oldVersionNumber;
  std::vector<Version> versions;
  int64_t totalBytes = 0;
  double ratio = 0;
  GUID id = {};
  uint8_t digest[16] = {};
  std::vector<nstl::wstring> files;
  bool operator==(const History&) const = default;
};

// Reads or writes a wide string as the text of its own chunk, touching the value only when the
// chunk could be entered.
void WString(IXmlSaver* s, const char* name, nstl::wstring* value) {
  if (s->StartChunk(name, 0)) {
    s->DataChunkWString(value);
    s->FinishChunk();
  }
}

// The way document classes exchange a list: the count when writing, CountChunks when reading.
template <class T, class Each>
void List(IXmlSaver* s, const char* name, std::vector<T>* items, Each each) {
  if (!s->StartChunk(name, 0)) return;
  // Writing uses the vector's size; reading first sizes the vector from CountChunks, so the
  // 1-based index i maps to element i - 1 within range.
  int32_t count = s->IsReading() ? s->CountChunks() : static_cast<int32_t>(items->size());
  if (s->IsReading()) items->assign(static_cast<size_t>(count), T());
  for (int32_t i = 1; i <= count; ++i) {
    // An item that cannot be entered, such as one marked skiped, keeps its default value and the
    // loop goes on.
    if (!s->StartChunk("Item", i)) continue;
    each(s, &(*items)[static_cast<size_t>(i - 1)]);
    s->FinishChunk();
  }
  s->FinishChunk();
}

// The same code runs in both directions, so each field is read under the name and item index it
// was written with.
void Serialize(IXmlSaver* s, History* h) {
  WString(s, "ripTorrentFile", &h->ripTorrentFile);
  WString(s, "versionFile", &h->versionFile);
  WString(s, "repairInstallerFile", &h->repairInstallerFile);
  WString(s, "oldVersionNumber", &h->oldVersionNumber);
  List(s, "versions", &h->versions, [](IXmlSaver* vs, Version* v) {
    WString(vs, "versionNumber", &v->versionNumber);
    vs->DataChunkBool("isCritical", &v->isCritical, 0);
    List(vs, "updates", &v->updates, [](IXmlSaver* es, Edge* e) {
      es->DataChunkBool("beaten", &e->beaten, 0);
      es->DataChunkInt("syncVersionID", &e->syncVersionId, 0);
      es->DataChunkInt("weight", &e->weight, 0);
      WString(es, "patchedTo", &e->patchedTo);
      WString(es, "torrentFile", &e->torrentFile);
    });
  });
  s->DataChunkInt64("totalBytes", &h->totalBytes, 0);
  s->DataChunkDouble("ratio", &h->ratio, 0);
  s->DataChunkGuid("id", &h->id, 0);
  s->DataChunkRaw("digest", h->digest, sizeof(h->digest), 0);
  // A list of plain wide strings: each item's own text is the string, with no child element.
  List(s, "patchFiles", &h->files,
       [](IXmlSaver* fs, nstl::wstring* f) { fs->DataChunkWString(f); });
}

History MakeHistory() {
  History h;
  h.ripTorrentFile = L"rip/full_2.0.torrent";
  h.versionFile = L"rip/game.version";
  h.repairInstallerFile = L"rip/repair.exe";
  h.oldVersionNumber = L"0.9.1";
  // 200 versions of three edges each, with &, < and a non-ASCII letter in every torrent name, make
  // the file larger than 20000 bytes.
  for (int v = 0; v < 200; ++v) {
    Version version;
    // Numbers read 1.tens.units: v = 37 gives 1.3.7, and its edge u = 1 patches to 1.3.9.
    version.versionNumber = StrFmt::FormatW(L"1.%d.%d", v / 10, v % 10);
    version.isCritical = v % 7 == 0;
    for (int u = 0; u < 3; ++u) {
      Edge e;
      e.beaten = u == 2;
      e.syncVersionId = v * 3 + u;
      // Weights go negative for later versions, e.g. v = 150, u = 0 gives 100 - 150 = -50.
      e.weight = (u + 1) * 100 - v;
      e.patchedTo = StrFmt::FormatW(L"1.%d.%d", (v + u + 1) / 10, (v + u + 1) % 10);
      e.torrentFile = StrFmt::FormatW(L"patches/p_%d_%d & <\u00fc>.torrent", v, u);
      version.updates.push_back(e);
    }
    h.versions.push_back(version);
  }
  // 21474836480 is beyond 32 bits, so it exercises the 64-bit path.
  h.totalBytes = 21474836480LL;
  h.ratio = 0.75;
  h.id = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Digest bytes step by 17, from 0 up to 255.
  for (int i = 0; i < 16; ++i) h.digest[i] = static_cast<uint8_t>(i * 17);
  h.files = {L"a.patch", L"b.patch", L"\u00e9.patch"};
  return h;
}

TEST(XmlSaver, RealisticDocumentRoundTripsThroughAFile) {
  TestSupport::TempDir dir;
  // true opens the file for writing here; false opens it for reading below.
  const std::string path = dir / "patches/PatchesHistory.xdb";
  History written = MakeHistory();
  {
    Strong<CFileStream> file(new CFileStream(path.c_str(), true));
    CObjectRef<IXmlSaver> saver(CreateXmlSaver(file.Get(), IXmlSaver::kWrite, path.c_str()));
    ASSERT_TRUE(saver);
    Serialize(saver.Get(), &written);
    EXPECT_TRUE(saver->Finish());
  }
  std::string bytes = TestSupport::TempDir::Read(path);
  ASSERT_GT(bytes.size(), 20000u);
  // The file must start with the XML declaration.
  EXPECT_EQ(bytes.compare(0, 6, "<?xml "), 0);

  Strong<CFileStream> file(new CFileStream(path.c_str(), false));
  CObjectRef<IXmlSaver> saver(CreateXmlSaver(file.Get(), IXmlSaver::kRead, path.c_str()));
  ASSERT_TRUE(saver);
  EXPECT_TRUE(saver->IsOk());
  History read;
  Serialize(saver.Get(), &read);
  // Equality over every field shows nothing was lost, the entity-laden wide strings and raw digest
  // included.
  EXPECT_TRUE(read == written);
  EXPECT_EQ(read.versions.size(), 200u);
}

}  // namespace
