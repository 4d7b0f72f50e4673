/*
 * Puts failure lists and progress into the page's string form.
 */
#include "launcher/flow/fullcheck/full_check_view.h"

PageArgs RipPageForm(const Rip* failures) {
  PageArgs args;
  if (!failures) return args;
  for (size_t i = 0; i < failures->records.size(); ++i) {
    const PathRecord& record = failures->records[i];
    args.push_back(record.path);
    args.push_back(DecimalText(record.size));
    args.push_back(DecimalText(record.code));
    // Two records give eight strings, and the second record's index is "1".
    args.push_back(DecimalText(static_cast<int64_t>(i)));
  }
  return args;
}

void FullCheckView::OnProgress(int32_t percent) {
  // A percent of 42 reaches the page as the single argument "42".
  Call(L"FullCheck.OnProgress", {DecimalText(static_cast<uint32_t>(percent))});
}
