/*
 * Tests NLXML printing and parsing. Printed output goes through CXMLWriter into a capturing
 * IFileWriter that records both the text and the size of each write. Parsed input sits in a heap
 * block of exactly its length with no terminator, so a read past the end shows up under memory
 * checkers. The cases cover escaping, entity decoding, attribute handling, text runs, malformed
 * and truncated input, the nesting limit, batched children, freeing a deep tree, a byte-exact
 * round trip, and the ReadName and Identify helpers.
 */
#include "io/xml/lxml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/streams/file_stream_interfaces.h"
#include "support/warnings.h"

namespace NLXML {
namespace {

// Collects what is written, and the size of every write.
class CaptureWriter : public IFileWriter {
 public:
  // Every write succeeds. The size list lets the chunking test check how output is handed over.
  bool Write(const void* src, uint32_t size) override {
    text.append(static_cast<const char*>(src), size);
    sizes.push_back(size);
    return true;
  }
  std::string text;
  std::vector<uint32_t> sizes;
};

// The input in a heap block of exactly its size, so a read past its end is caught.
class Exact {
 public:
  // No terminating NUL is copied. Empty text gives a zero-length block with begin equal to end.
  explicit Exact(const std::string& text) : size_(text.size()), data_(new char[text.size()]) {
    std::memcpy(data_.get(), text.data(), size_);
  }
  const char* begin() const { return data_.get(); }
  const char* end() const { return data_.get() + size_; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// CXMLWriter can hold output back, so Flush must run before the captured text is read.
std::string PrintNode(const CXMLBase& node, int indent = 0) {
  CaptureWriter target;
  CXMLWriter writer(&target);
  node.Print(&writer, indent);
  EXPECT_TRUE(writer.Flush());
  return target.text;
}

std::string PrintDocument(const CXMLDocument& doc) {
  CaptureWriter target;
  EXPECT_TRUE(doc.Print(&target));
  return target.text;
}

std::string Str(const nstl::string& s) { return std::string(s.data(), s.size()); }

// True when the parse succeeded.
bool ParseDoc(CXMLDocument* doc, const std::string& text) {
  Exact input(text);
  // Only a null result from Parse counts as failure.
  return doc->Parse(input.begin(), input.end()) != nullptr;
}

TEST(LxmlPrint, ElementForms) {
  CXMLElement empty("a");
  EXPECT_EQ(PrintNode(empty), "<a />");

  CXMLElement text("a");
  text.SetValue("x < y & \"z\"");
  EXPECT_EQ(PrintNode(text), "<a>x &lt; y &amp; &quot;z&quot;</a>");

  CXMLElement attrs("a");
  attrs.SetAttribute("v", "1");
  attrs.SetAttribute("w", "it's");
  attrs.SetAttribute("q", "say \"hi\"");
  // Setting an existing name changes its value in place, so the printed order stays v, w, q.
  attrs.SetAttribute("v", "2");  // replaces, keeps the place
  EXPECT_EQ(PrintNode(attrs), "<a v=\"2\" w=\"it&apos;s\" q=\"say &quot;hi&quot;\" />");
}

TEST(LxmlPrint, NestingUsesTabsAndCrLf) {
  CXMLDocument doc;
  doc.AddChild(new CXMLDeclaration());
  CXMLElement* root = new CXMLElement("Base");
  doc.AddChild(root);
  root->AddElement("size")->SetValue("5");
  CXMLElement* item = root->AddElement("Item");
  item->SetValue("own");
  item->AddElement("empty");
  // Each nesting level adds one tab, and every line ends in CR LF. An element with both text and
  // children prints the text on its own line before the children.
  EXPECT_EQ(PrintDocument(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<Base>\r\n"
            "\t<size>5</size>\r\n"
            "\t<Item>\r\n"
            "\t\town\r\n"
            "\t\t<empty />\r\n"
            "\t</Item>\r\n"
            "</Base>\r\n");
}

TEST(LxmlPrint, DeclarationCommentUnknown) {
  CXMLDeclaration decl;
  decl.SetStandalone("yes");
  EXPECT_EQ(PrintNode(decl), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>");
  // Empty encoding and standalone fields are left out of the declaration, while the version stays.
  decl.SetEncoding("");
  decl.SetStandalone("");
  EXPECT_EQ(PrintNode(decl), "<?xml version=\"1.0\" ?>");

  CXMLDocument doc;
  // Comment text is kept raw, including the '<', and is escaped only when printed. The DOCTYPE
  // becomes an unknown node that prints as it was read.
  ASSERT_TRUE(ParseDoc(&doc, "<!-- a<b --><!DOCTYPE x><r/>"));
  ASSERT_EQ(doc.GetChildCount(), 3u);
  EXPECT_EQ(doc.GetChild(0)->GetType(), XML_COMMENT);
  EXPECT_EQ(Str(doc.GetChild(0)->GetText()), " a<b ");
  EXPECT_EQ(PrintNode(*doc.GetChild(0)), "<!-- a&lt;b -->");
  EXPECT_EQ(doc.GetChild(1)->GetType(), XML_UNKNOWN);
  EXPECT_EQ(PrintNode(*doc.GetChild(1)), "<!DOCTYPE x>");
}

TEST(LxmlPrint, PutStringEscapesEveryAmpersand) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#x41;", "&amp;#x41;"}, {"a&#x41;b&c", "a&amp;#x41;b&amp;c"},
      {"&amp;", "&amp;amp;"},   {"'<>\"", "&apos;&lt;&gt;&quot;"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    CaptureWriter target;
    CXMLWriter writer(&target);
    // Every '&' is escaped, even one that already starts an entity, so "&amp;" becomes
    // "&amp;amp;".
    PutString(&writer, c.in, std::strlen(c.in));
    writer.Flush();
    EXPECT_EQ(target.text, c.out) << c.in;
  }
}

TEST(LxmlPrint, WriterHandsOverPiecesAboveOneKiB) {
  CXMLDocument doc;
  CXMLElement* root = new CXMLElement("Base");
  doc.AddChild(root);
  // Each item prints as 25 bytes, so the document is 8 + 12500 + 9 = 12517 bytes. Every write but
  // the last must exceed 1024 bytes, and the last may not exceed 1088.
  for (int i = 0; i < 500; ++i) root->AddElement("Item")->SetValue("some text");
  CaptureWriter target;
  ASSERT_TRUE(doc.Print(&target));
  ASSERT_GT(target.sizes.size(), 2u);
  for (size_t i = 0; i + 1 < target.sizes.size(); ++i) EXPECT_GT(target.sizes[i], 1024u);
  EXPECT_LE(target.sizes.back(), 1024u + 64u);

  // Printing in one go and piecewise gives the same bytes.
  std::string expected = "<Base>\r\n";
  for (int i = 0; i < 500; ++i) expected += "\t<Item>some text</Item>\r\n";
  expected += "</Base>\r\n";
  EXPECT_EQ(target.text, expected);
}

TEST(LxmlParse, DeclarationFields) {
  CXMLDocument doc;
  ASSERT_TRUE(ParseDoc(&doc, "<?xml version=\"1.1\" encoding=\"windows-1251\"?>\r\n<a/>"));
  ASSERT_EQ(doc.GetChildCount(), 2u);
  auto* decl = dynamic_cast<CXMLDeclaration*>(doc.GetChild(0));
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(Str(decl->GetVersion()), "1.1");
  EXPECT_EQ(Str(decl->GetEncoding()), "windows-1251");
  EXPECT_TRUE(decl->GetStandalone().empty());

  CXMLDocument upper;
  // Declaration attribute names match regardless of case, single quotes are accepted, and the
  // stray word "junk" is skipped.
  ASSERT_TRUE(ParseDoc(&upper, "<?xml VERSION='2' Standalone=\"no\" junk ?><a/>"));
  decl = dynamic_cast<CXMLDeclaration*>(upper.GetChild(0));
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(Str(decl->GetVersion()), "2");
  EXPECT_EQ(Str(decl->GetStandalone()), "no");
}

TEST(LxmlParse, AttributesQuotesAndUniqueNames) {
  CXMLDocument doc;
  // The repeated x keeps its first place but takes the later value. Quoted values are
  // entity-decoded, while the unquoted z is kept as written.
  ASSERT_TRUE(ParseDoc(&doc, "<a x='say \"hi\"' y=\"1&amp;2\" z=raw&amp; x=\"again\"/>"));
  CXMLElement* a = doc.GetRoot();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->GetAttributes().size(), 3u);
  EXPECT_EQ(Str(a->FindAttribute("x")->GetValue()), "again");
  EXPECT_EQ(Str(a->FindAttribute("y")->GetValue()), "1&2");
  EXPECT_EQ(Str(a->FindAttribute("z")->GetValue()), "raw&amp;");  // unquoted: not decoded

  CXMLDocument quoted;
  ASSERT_TRUE(ParseDoc(&quoted, "<a v='say \"hi\"'/>"));
  // Input in single quotes is printed with double quotes, and the inner quotes are escaped.
  EXPECT_EQ(PrintNode(*quoted.GetRoot()), "<a v=\"say &quot;hi&quot;\" />");

  // Many attributes with repeats: the later value wins, one entry per name.
  std::string many = "<a";
  // Names cycle n0 to n49, so each name's last value is an index from 150 to 199; for n7 that is
  // 157. n0 stays first because replacing a value keeps its position.
  for (int i = 0; i < 200; ++i)
    many += " n" + std::to_string(i % 50) + "=\"" + std::to_string(i) + "\"";
  many += "/>";
  CXMLDocument big;
  ASSERT_TRUE(ParseDoc(&big, many));
  ASSERT_EQ(big.GetRoot()->GetAttributes().size(), 50u);
  EXPECT_EQ(Str(big.GetRoot()->GetAttributes()[0].GetName()), "n0");
  EXPECT_EQ(Str(big.GetRoot()->FindAttribute("n7")->GetValue()), "157");
}

TEST(LxmlParse, EntityDecoding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#x41;", "A"},
      {"&#x6a;&#x4A;", "jJ"},
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&foo; & &am", "&foo; & &am"},
      {"x&#x41", "x&#x41"},  // cut short by the '<' of the end tag
  };
  for (const Case& c : cases) {
    CXMLDocument doc;
    ASSERT_TRUE(ParseDoc(&doc, std::string("<a>") + c.in + "</a>")) << c.in;
    EXPECT_EQ(Str(doc.GetRoot()->GetValue()), c.out) << c.in;
  }

  char out = 0;
  const char text[] = "#x41;";
  // DecodeEntity reads the text after '&'. On success it returns the position past ';' and writes
  // the decoded character; on failure it returns the start and writes '&'.
  EXPECT_EQ(DecodeEntity(text, text + 5, &out), text + 5);
  EXPECT_EQ(out, 'A');
  EXPECT_EQ(DecodeEntity(text, text + 4, &out), text);  // "&#x41" at the very end
  EXPECT_EQ(out, '&');
  const char lt[] = "lt;";
  EXPECT_EQ(DecodeEntity(lt, lt + 3, &out), lt + 3);
  EXPECT_EQ(out, '<');
  // Without the ';', "lt" is not decoded.
  EXPECT_EQ(DecodeEntity(lt, lt + 2, &out), lt);
}

TEST(LxmlParse, ContentTextRuns) {
  CXMLDocument doc;
  // The element's value is its last text run that is not blank. Leading blanks are dropped and
  // trailing ones kept, so "second\t" keeps its tab. In the second document the run after b is
  // blank, so "first " stays.
  ASSERT_TRUE(ParseDoc(&doc, "<a>  first <b/>\n  <c>x</c>second\t</a>"));
  CXMLElement* a = doc.GetRoot();
  EXPECT_EQ(Str(a->GetValue()), "second\t");  // the last non-blank run
  ASSERT_EQ(a->GetChildCount(), 2u);
  EXPECT_EQ(a->GetChild(0)->GetParent(), a);
  EXPECT_EQ(Str(a->FindElement("c")->GetValue()), "x");

  CXMLDocument blank;
  ASSERT_TRUE(ParseDoc(&blank, "<a> first <b/>  \r\n </a>"));
  EXPECT_EQ(Str(blank.GetRoot()->GetValue()), "first ");
}

TEST(LxmlParse, MalformedFailsAndKeepsWhatWasParsed) {
  CXMLDocument doc;
  // The parse fails at the mismatched end tag, but the comment, a, and b under a all stay in the
  // document.
  EXPECT_FALSE(ParseDoc(&doc, "<!--c--><a><b></a>"));
  ASSERT_EQ(doc.GetChildCount(), 2u);
  ASSERT_EQ(doc.GetRoot()->GetChildCount(), 1u);
  EXPECT_EQ(Str(static_cast<CXMLElement*>(doc.GetRoot()->GetChild(0))->GetName()), "b");

  const char* bad[] = {
      "<a></b>", "<a></a >", "<a b></a>", "<a =\"x\"/>", "<a 1=\"x\"/>", "<a/ >",
  };
  for (const char* text : bad) {
    CXMLDocument d;
    EXPECT_FALSE(ParseDoc(&d, text)) << text;
  }
}

// Every way a document can be cut short fails without reading past the end.
TEST(LxmlParse, TruncatedInputsFail) {
  const char* cut[] = {
      "<",         "<a",        "<a ",        "<a b",       "<a b=",
      "<a b=\"x",  "<a b='x",   "<a b=\"x\"", "<a/",        "<a>",
      "<a>text",   "<a>&#x41",  "<a>&am",     "<a></a",     "<a></",
      "<!--",      "<!-- x --", "<!DOCTYPE",  "<?xml",      "<?xml version=\"1.0\"",
      "<?xml v='", "<a><!-- c", "<a><b/>",    "<a><b></b>",
  };
  for (const char* text : cut) {
    CXMLDocument doc;
    EXPECT_FALSE(ParseDoc(&doc, text)) << text;
  }

  const std::string full =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
      "<Base><!-- c --><Item id=\"1\" note='a\"b'>x &amp; &#x41;<e /></Item><z/></Base>";
  // Every prefix that reaches past the start of Base must fail. Shorter prefixes hold only the
  // declaration, and their result is not checked.
  size_t root = full.find("<Base>");
  for (size_t n = 0; n < full.size(); ++n) {
    CXMLDocument doc;
    bool parsed = ParseDoc(&doc, full.substr(0, n));
    if (n > root) {
      EXPECT_FALSE(parsed) << n;
    }
  }
  CXMLDocument doc;
  EXPECT_TRUE(ParseDoc(&doc, full));
}

TEST(LxmlParse, DeepNestingFails) {
  std::string deep;
  // 100000 open tags go far past kMaxDepth.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  CXMLDocument doc;
  EXPECT_FALSE(ParseDoc(&doc, deep));

  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<a>";
    for (int i = 0; i < levels; ++i) s += "</a>";
    return s;
  };
  CXMLDocument limit;
  // Exactly kMaxDepth levels parse, and one more level fails.
  EXPECT_TRUE(ParseDoc(&limit, nested(kMaxDepth)));
  CXMLDocument over;
  EXPECT_FALSE(ParseDoc(&over, nested(kMaxDepth + 1)));
  // The failed parse left the depth count balanced.
  CXMLDocument again;
  EXPECT_TRUE(ParseDoc(&again, nested(kMaxDepth)));
}

// Children are appended in batches: order, parents and a failure in the middle of a batch.
TEST(LxmlParse, ManyChildrenKeepOrderAndParent) {
  std::string text = "<a>";
  for (int i = 0; i < 40; ++i) {
    std::string name("c");
    name += std::to_string(i);
    text.append("<").append(name).append("><d/><d/></").append(name).append(">");
  }
  text += "</a>";
  for (bool broken : {false, true}) {
    std::string input = text;
    // This swaps the 9 characters "<c37><d/>" for "<c37><d>", leaving d open, so </c37>
    // mismatches. c0 to c36 are complete, and c37 is kept holding only that open d, which makes 38
    // children.
    if (broken) input.replace(input.find("<c37><d/>"), 9, "<c37><d>");
    CXMLDocument doc;
    EXPECT_EQ(ParseDoc(&doc, input), !broken);
    CXMLElement* a = doc.GetRoot();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->GetChildCount(), broken ? 38u : 40u);
    for (size_t i = 0; i < a->GetChildCount(); ++i) {
      auto* c = dynamic_cast<CXMLElement*>(a->GetChild(i));
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(Str(c->GetName()), std::string("c").append(std::to_string(i)));
      EXPECT_EQ(c->GetParent(), a);
      EXPECT_EQ(c->GetChildCount(), broken && i == 37 ? 1u : 2u);
    }
  }
}

// 200000 levels of nesting; the test passes only if deleting the document does not exhaust the
// stack.
TEST(LxmlTree, DeepTreeIsFreedWithoutRecursion) {
  auto* doc = new CXMLDocument();
  CXMLElement* e = new CXMLElement("a");
  doc->AddChild(e);
  for (int i = 0; i < 200000; ++i) e = e->AddElement("a");
  delete doc;
}

TEST(LxmlParse, RoundTripIsStable) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
      "<!--note &amp; more-->\r\n"
      "<Base>\r\n"
      "\t<Item id=\"1\" q=\"a&quot;b\">\r\n"
      "\t\t<size>5 &lt;text&gt;</size>\r\n"
      "\t\t<e />\r\n"
      "\t</Item>\r\n"
      "</Base>\r\n";
  CXMLDocument doc;
  ASSERT_TRUE(ParseDoc(&doc, text));
  // Declaration, comment, tabs, CR LF line ends and escapes all print back byte for byte.
  EXPECT_EQ(PrintDocument(doc), text);
}

TEST(LxmlParse, ReadNameAndIdentify) {
  TestSupport::WarningCapture capture;
  nstl::string name;
  // A null range returns null and writes a warning line.
  EXPECT_EQ(ReadName(nullptr, nullptr, &name), nullptr);
  std::string out = capture.Finish();
  EXPECT_NE(out.find("\tnull pointer to read name\n"), std::string::npos) << out;

  const char text[] = "_a-1:b.c=x";
  // Letters, digits, '_', '-', ':' and '.' all belong to the name. Reading stops at '=' and
  // returns its position, text + 8.
  EXPECT_EQ(ReadName(text, text + sizeof(text) - 1, &name), text + 8);
  EXPECT_EQ(Str(name), "_a-1:b.c");
  // Starting at '=' gives an empty name and returns the start unchanged.
  EXPECT_EQ(ReadName(text + 8, text + sizeof(text) - 1, &name), text + 8);
  EXPECT_TRUE(name.empty());

  struct Case {
    const char* text;
    int type;  // -1: no node
  } cases[] = {
      {"  <?xml v?>", XML_DECLARATION},
      {"<?xml>", XML_UNKNOWN},
      {"<a>", XML_ELEMENT},
      {"<_x/>", XML_ELEMENT},
      {"<!-- -->", XML_COMMENT},
      {"<!x>", XML_UNKNOWN},
      {"</a>", XML_UNKNOWN},
      {"x<a/>", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    Exact input(c.text);
    // The node returned by Identify is owned by the caller and freed here.
    std::unique_ptr<CXMLNode> node(Identify(input.begin(), input.end()));
    EXPECT_EQ(node ? node->GetType() : -1, c.type) << c.text;
  }
}

}  // namespace
}  // namespace NLXML
