// The codec kit: error state of importers and exporters.
#include "codec_kit.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rb_alloc.h"

namespace kit {

// ---- error state -------------------------------------------------------------

void InitError(ErrorState* e) noexcept {
  if (!e) return;
  e->lastError = 0;
  // Stored without releasing anything, so this is for a state that holds no message yet; on one in
  // use the string's reference would be lost.
  e->errorMessage = nullptr;
}

void SetErrorMessage(ErrorState* e, const char* text) noexcept {
  if (!e) return;
  // Unlocked only after the replacement is stored, so `text` may point into the old message's own
  // bytes.
  REALstring old = e->errorMessage;
  e->errorMessage = text ? RBStringUTF8(text) : nullptr;
  if (old) REALUnlockString(old);
}

void SetError(ErrorState* e, int code, const char* message) noexcept {
  if (!e) return;
  e->lastError = code;
  SetErrorMessage(e, message);
}

void ResetError(ErrorState* e) noexcept { SetError(e, 0, nullptr); }

// Leaves lastError as it is; the nulled pointer makes a second call harmless.
void ReleaseError(ErrorState* e) noexcept {
  if (!e || !e->errorMessage) return;
  REALUnlockString(e->errorMessage);
  e->errorMessage = nullptr;
}

}  // namespace kit
