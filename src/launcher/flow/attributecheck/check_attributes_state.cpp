/*
 * Builds the attribute check step when its command arrives. The view, the functor and the leaf
 * state are made in that order, and the state becomes the container's child before the functor
 * runs, so Run's page calls go out with the step in place.
 */
#include "launcher/flow/attributecheck/check_attributes_state.h"

#include <new>

#include "basic/str_proc.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/page_commands.h"

bool CheckAttributesState::HandleCommand(int id, const wchar_t* arg) {
  if (id != PageCommand::kPageExit) return false;
  // Releasing the functor releases its worker, which stops and joins its thread.
  ReleaseFunctor();
  return false;
}

namespace {

bool BuildCheckAttributes(VersionUpdateState& site, int id, const wchar_t* arg) {
  // Any previous child goes first, so a build that fails part-way leaves no child.
  site.SetChild(nullptr);
  Strong<CheckAttributesView> view(new (std::nothrow) CheckAttributesView(site.GetWindow()));
  if (!view) return false;
  Strong<CheckAttributesFunctor> functor(new (std::nothrow)
                                             CheckAttributesFunctor(view, GetAppParams()));
  if (!functor) return false;
  Strong<CheckAttributesState> state(new (std::nothrow) CheckAttributesState(functor));
  if (!state) return false;
  site.SetChild(state.Get());
  nstl::string narrow;
  // The page's argument is narrowed and read as a boolean; without an argument an empty text is
  // parsed.
  if (arg) StrProc::WideToMultiByte(&narrow, nstl::wstring(arg));
  return functor->Run(StrProc::ParseBool(narrow.c_str()));
}

const StepBuilders<VersionUpdateState>::Registration kBuilder(PageCommand::kCheckAttributesRun,
                                                              &BuildCheckAttributes);

}  // namespace
