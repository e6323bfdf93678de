// The error a failed font download raises and the text that names the font, for the job and for
// the conversion layer that reports it.
#pragma once

#include "support/core/as_errors.h"

// The error a failed font download raises; PSFontDownloadErrorText gives its text.
constexpr ASErrorCode kPSErrFontDownload = 0x20030001;
// The text of the calling thread's last font download failure ("" when none), and its clearing
// before a job.
const char* PSFontDownloadErrorText();
void PSFontDownloadErrorClear();
