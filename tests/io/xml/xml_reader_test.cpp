#include "io/xml/xml_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace NXml {
namespace {

// Builds a reader over a heap copy of exactly the text's size, so a read past its end is
// caught; the reader keeps its own copy, so the block can go at once.
CObjectPtr<CXmlReader> Read(const std::string& text) {
  std::unique_ptr<char[]> block(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  return CObjectPtr<CXmlReader>(new CXmlReader(block.get(), block.get() + text.size()));
}

std::string Name(const SElement* e) { return std::string(e->name, e->nameLength); }
std::string Text(const SElement* e) { return std::string(e->text ? e->text : "", e->textLength); }
std::string Value(const SAttribute* a) { return std::string(a->value, a->valueLength); }

const char kHistory[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
    "<!-- patch history -->\r\n"
    "<Base>\r\n"
    "\t<Versions>\r\n"
    "\t\t<Item version=\"1.0.2\" href=\"patches/a.zip\" data=\"d1\" size=\"1024\">\r\n"
    "\t\t\t<Name>First &amp; best</Name>\r\n"
    "\t\t\t<!-- skipped -->\r\n"
    "\t\t\t<Updates>\r\n"
    "\t\t\t\t<Item href=\"x\" href=\"y\" />\r\n"
    "\t\t\t\t<Item />\r\n"
    "\t\t\t</Updates>\r\n"
    "\t\t</Item>\r\n"
    "\t\t<Item version=\"1.0.3\"><Empty/></Item>\r\n"
    "\t</Versions>\r\n"
    "\t<Count>  2 trailing  </Count>\r\n"
    "</Base>\r\n";

TEST(XmlReader, RecordsOfARealisticDocument) {
  auto reader = Read(kHistory);
  const SElement* root = reader->GetRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Name(root), "Base");
  EXPECT_TRUE(root->attributes.empty());
  ASSERT_EQ(root->children.size(), 2u);

  const SElement* versions = root->children[0];
  EXPECT_TRUE(versions->NameIs("Versions"));
  ASSERT_EQ(versions->children.size(), 2u);

  const SElement* first = versions->children[0];
  EXPECT_EQ(Name(first), "Item");
  ASSERT_EQ(first->attributes.size(), 4u);
  EXPECT_EQ(first->attributes[0]->Name().c_str(), std::string("version"));
  EXPECT_EQ(Value(first->attributes[0]), "1.0.2");
  EXPECT_EQ(Value(first->FindAttribute("size")), "1024");
  EXPECT_EQ(first->FindAttribute("missing"), nullptr);
  ASSERT_NE(first->href, nullptr);
  EXPECT_EQ(Value(first->href), "patches/a.zip");
  ASSERT_NE(first->data, nullptr);
  EXPECT_EQ(Value(first->data), "d1");
  ASSERT_EQ(first->children.size(), 2u);                    // the comment is not a child
  EXPECT_EQ(Text(first->children[0]), "First &amp; best");  // not decoded
  const SElement* updates = first->children[1];
  ASSERT_EQ(updates->children.size(), 2u);
  const SElement* update = updates->children[0];
  ASSERT_EQ(update->attributes.size(), 2u);
  EXPECT_EQ(Value(update->href), "y");  // the later one
  EXPECT_EQ(update->data, nullptr);
  EXPECT_TRUE(updates->children[1]->children.empty());
  EXPECT_EQ(updates->children[1]->text, nullptr);

  const SElement* second = versions->children[1];
  EXPECT_EQ(second->href, nullptr);
  ASSERT_EQ(second->children.size(), 1u);
  EXPECT_EQ(Name(second->children[0]), "Empty");

  // Leading white space is never part of a text, trailing white space is.
  EXPECT_EQ(Text(root->children[1]), "2 trailing  ");
}

TEST(XmlReader, EmptyInputs) {
  const char zero[] = "\0<a/>";
  CObjectPtr<CXmlReader> a(new CXmlReader(nullptr, nullptr));
  CObjectPtr<CXmlReader> b(new CXmlReader(zero, zero + 5));
  EXPECT_EQ(a->GetRoot(), nullptr);
  EXPECT_EQ(b->GetRoot(), nullptr);
  for (const char* text : {"", "no tags", "<?xml version=\"1.0\"?>", "<"})
    EXPECT_EQ(Read(text)->GetRoot(), nullptr) << text;
}

TEST(XmlReader, LenientForms) {
  // A single-quoted value ends the element; its parent reads on from the quote as text.
  auto reader = Read("<a><b x='1'>t</b></a>");
  ASSERT_NE(reader->GetRoot(), nullptr);
  const SElement* a = reader->GetRoot();
  ASSERT_EQ(a->children.size(), 1u);
  EXPECT_TRUE(a->children[0]->attributes.empty());
  EXPECT_EQ(Text(a), "'1'>t");

  // End tag names are not compared; a processing instruction in content is an element.
  reader = Read("<a><?pi /><c></d></a>");
  ASSERT_NE(reader->GetRoot(), nullptr);
  ASSERT_EQ(reader->GetRoot()->children.size(), 2u);
  EXPECT_EQ(Name(reader->GetRoot()->children[0]), "?pi");

  // A comment before the root, and text around comments.
  reader = Read("<!-- x --> <!-- y --><r>one<!-- z -->two</r>");
  ASSERT_NE(reader->GetRoot(), nullptr);
  EXPECT_EQ(Name(reader->GetRoot()), "r");
  EXPECT_EQ(Text(reader->GetRoot()), "two");
}

TEST(XmlReader, ZeroByteEndsTheDocument) {
  std::string text("<a><b/></a>\0<c/>", 16);
  auto reader = Read(text);
  ASSERT_NE(reader->GetRoot(), nullptr);
  EXPECT_EQ(reader->GetRoot()->children.size(), 1u);

  std::string cut("<a><b/>\0</a>", 12);
  EXPECT_EQ(Read(cut)->GetRoot(), nullptr);
}

// Every cut inside the root element fails, whatever it cuts: a name, an attribute value, a
// comment, a text, an end tag.
TEST(XmlReader, TruncatedInputsFail) {
  const std::string full = kHistory;
  size_t root = full.find("<Base>");
  size_t last = full.rfind("</Base>") + 7;
  for (size_t n = root + 1; n < last; ++n)
    EXPECT_EQ(Read(full.substr(0, n))->GetRoot(), nullptr) << n;
  for (size_t n = 0; n <= root; ++n) Read(full.substr(0, n));  // no over-read
  EXPECT_NE(Read(full.substr(0, last))->GetRoot(), nullptr);

  for (const char* text : {"<a b=\"x", "<a b", "<a/", "<a><!-- c", "<a><!-- c --", "<!-- c"})
    EXPECT_EQ(Read(text)->GetRoot(), nullptr) << text;
}

TEST(XmlReader, DeepNestingFails) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_EQ(Read(deep)->GetRoot(), nullptr);
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  EXPECT_EQ(Read(deep)->GetRoot(), nullptr);

  std::string limit;
  for (int i = 0; i < kMaxDepth; ++i) limit += "<a>";
  for (int i = 0; i < kMaxDepth; ++i) limit += "</a>";
  EXPECT_NE(Read(limit)->GetRoot(), nullptr);
}

TEST(XmlReader, ManyRecordsSpanPoolBlocks) {
  std::string text = "<r>";
  for (int i = 0; i < 1000; ++i) text += "<i n=\"" + std::to_string(i) + "\" href=\"h\"/>";
  text += "</r>";
  auto reader = Read(text);
  ASSERT_NE(reader->GetRoot(), nullptr);
  ASSERT_EQ(reader->GetRoot()->children.size(), 1000u);
  for (int i = 0; i < 1000; i += 97) {
    const SElement* e = reader->GetRoot()->children[i];
    EXPECT_EQ(Value(e->attributes[0]), std::to_string(i));
    EXPECT_EQ(e->href, e->attributes[1]);
  }
}

TEST(XmlReader, ObjectReferenceDisposes) {
  const char text[] = "<a/>";
  EXPECT_EQ(CObjectPtr<CXmlReader>(new CXmlReader(text + 1, text))->GetRoot(), nullptr);
  auto* reader = new CXmlReader(text, text + 4);
  CObjectPtr<CXmlReader> keep(reader);
  EXPECT_NE(reader->GetRoot(), nullptr);
  { CObjectRef<CXmlReader> use(reader); }
  EXPECT_TRUE(reader->IsDisposed());
  EXPECT_EQ(reader->GetRoot(), nullptr);
}

TEST(XmlReader, DecodeEntitiesInPlace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#x41;", "A"},
      {"&#x4a;&#x6A;", "Jj"},
      {"&#x41", "&#x41"},  // fewer than six characters: not a reference
      {"&#x41;x", "Ax"},
      {"&#x41?x", "Ax"},  // the sixth character is not examined
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&amp", "&amp"},
      {"&unknown; & &", "&unknown; & &"},
      {"&amp;lt;", "&lt;"},
      {"", ""},
  };
  for (const Case& c : cases) {
    nstl::string text(c.in);
    DecodeEntitiesInPlace(&text);
    EXPECT_EQ(std::string(text.data(), text.size()), c.out) << c.in;
  }
}

}  // namespace
}  // namespace NXml
