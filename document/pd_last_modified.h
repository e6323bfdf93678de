// LastModified dates of dictionaries and streams (page dictionaries, form XObjects with
// PieceInfo), written without marking the document modified.
#pragma once

#include "cos/cos.h"

// The current local time as a PDF date under LastModified; other kinds of object are left alone.
void CosDictSetLastModified(CosObj dict);
