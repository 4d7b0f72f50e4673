/*
 * Builds an NLXML document in memory and prints it into a stream once. Open adds the declaration
 * and the root "Base" and stands the path on the root. Enter, Leave and EnterSharedItem move the
 * path, while AddValue, SetText and the attribute calls fill the current element. Write prints the
 * tree into a memory stream and hands it to the target stream in one write. written_ limits Write
 * to one printing and blocks EnterSharedItem afterwards, and ok_ carries stream failure from Open
 * onward.
 */
#include "io/xml/xml_chunk_writer.h"

#include <cstring>

#include "basic/str_proc.h"

namespace {

bool HasName(const char* name) { return name && *name; }

}  // namespace

bool XmlChunkWriter::Open(CDataStream* stream) {
  // A null or read-only stream leaves the writer without a stream, so IsPending stays false.
  if (!stream || !(stream->GetFlags() & CDataStream::kWritable)) return false;
  stream_ = stream;
  document_.AddChild(new NLXML::CXMLDeclaration());
  root_ = new NLXML::CXMLElement("Base");
  document_.AddChild(root_);
  path_.Reset(root_);
  // A stream that has already failed still opens; ok_ starts false and Write keeps it so.
  ok_ = !stream->IsFailed();
  return true;
}

void XmlChunkWriter::Close() {
  path_.Reset(nullptr);
  root_ = nullptr;
  shared_ = nullptr;
  document_.Clear();
  stream_.Reset();
}

bool XmlChunkWriter::Enter(const char* name, int32_t index) {
  NLXML::CXMLElement* at = path_.current;
  if (!at) return false;
  // Any index >= 1 adds a new "Item" and ignores the name.
  if (index >= 1)
    at = at->AddElement("Item");
  else if (HasName(name))
    at = at->AddElement(name);
  path_.Enter(at);
  return true;
}

void XmlChunkWriter::Leave() { path_.Leave(); }

bool XmlChunkWriter::AddValue(const char* name, const nstl::string& text) {
  if (!path_.current || !HasName(name)) return false;
  path_.current->AddElement(name)->SetValue(text);
  return true;
}

bool XmlChunkWriter::SetText(const nstl::string& text) {
  if (!path_.current) return false;
  path_.current->SetValue(text);
  return true;
}

bool XmlChunkWriter::SetAttribute(const char* name, const nstl::string& text) {
  if (!path_.current || !HasName(name)) return false;
  path_.current->SetAttribute(name, text);
  return true;
}

bool XmlChunkWriter::SetAnsiAttribute(const char* name, const nstl::string& value) {
  const bool href = HasName(name) && std::strcmp(name, "href") == 0;
  // "href" gets a leading "/" so that the reader strips it and resolves from the root:
  // "maps/x.xml" is written as "/maps/x.xml".
  nstl::string text = href ? nstl::string("/") : nstl::string();
  text.append(value);
  StrProc::AnsiToUtf8(&text, text);
  return SetAttribute(name, text);
}

int32_t XmlChunkWriter::CountChildren() const {
  size_t count = 0;
  if (path_.current) {
    // Only element children count, not text set by SetText.
    for (const NLXML::CXMLNode* child : path_.current->GetChildren())
      if (child->GetType() == NLXML::XML_ELEMENT) ++count;
  }
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

bool XmlChunkWriter::EnterSharedItem() {
  if (!root_ || written_) return false;
  if (!shared_) shared_ = root_->AddElement("SharedClasses");
  // Reset drops the entered elements, so a FinishChunk afterwards has nothing to return to.
  path_.Reset(shared_->AddElement("Item"));
  return true;
}

bool XmlChunkWriter::Write() {
  // Repeated calls return the stored result and write nothing.
  if (written_) return ok_;
  written_ = true;
  if (!stream_) {
    ok_ = false;
    return false;
  }
  // With no current element, every later value call fails.
  path_.Reset(nullptr);

  Strong<CMemoryStream> text(new CMemoryStream());
  bool ok = document_.Print(text.Get()) && !text->IsFailed();
  const uint8_t* bytes = text->GetReadBuffer();
  ok = ok && bytes && stream_->Write(bytes, text->GetSize());
  // The stream is flushed even when printing or writing failed.
  stream_->Flush();
  ok_ = ok_ && ok && !stream_->IsFailed();
  return ok_;
}
