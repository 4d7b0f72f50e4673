#pragma once
// What the stand-ins for the patch program and the game share: the game root they work on (the
// folder above the working folder, which the launcher sets to its own "bin" folder) and a
// record of what they were given, appended to a log under "Personal/Logs" so that tests and
// the demo can see it.

#include <string>

namespace StandIn {

// The working folder, or "" when it cannot be read.
std::string WorkingFolder();
// The folder above `workingFolder`; "" when there is none (the file-system root).
std::string GameRootOf(const std::string& workingFolder);

// `value` with '\' and control characters escaped ("\\", "\n", "\xHH"), so that a hostile
// argument or document text can neither forge a line of the record nor hide in it.
std::string Escape(const std::string& value);

// Lines of "key=value".
class Record {
 public:
  void Add(const std::string& key, const std::string& value);
  // A line of the program's own text, unescaped.
  void AddLine(const std::string& line);
  const std::string& Text() const { return text_; }
  // Appends the record in one write to "<root>/Personal/Logs/<logName>", creating the
  // folders; false (with a diagnostic) on failure.
  bool AppendTo(const std::string& root, const char* logName) const;

 private:
  std::string text_;
};

}  // namespace StandIn
