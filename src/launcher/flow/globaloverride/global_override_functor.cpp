#include "launcher/flow/globaloverride/global_override_functor.h"

#include <new>

#include "launcher/flow/globaloverride/global_override.h"
#include "nstl/diag.h"

namespace GOverride {

bool GlobalOverrideFunctor::OnComplete(HttpBodyArg arg) {
  const HttpBody& body = FromArg(arg);
  Strong<GlobalOverride> document(new GlobalOverride(body.data, body.size));
  // A document that brings nothing new (the same hard settings again, only known soft items)
  // still ends the request: the page waits for this answer before it goes on.
  document->Apply();
  result_ = kApplied;
  return true;
}

bool GlobalOverrideFunctor::OnNetworkError(int32_t code) {
  DIAG_WARNF("override request failed: network error %d", code);
  result_ = kFailed;
  return true;
}

bool GlobalOverrideFunctor::OnHttpError(int32_t code) {
  // The client has said it with the status: an override that is not there, or a refusal.
  if (code != HttpClient::kNotFound) DIAG_WARNF("override request failed: HTTP error %d", code);
  result_ = kFailed;
  return true;
}

void GlobalOverrideFunctor::OnResult(int32_t) {
  // The page cannot tell a failed request from an applied document.
  if (IView* view = View()) static_cast<GlobalOverrideView*>(view)->OnSuccess();
}

}  // namespace GOverride
