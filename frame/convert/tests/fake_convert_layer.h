// Fakes of the conversion's page, font, colour and print-job operations, over the document
// exports' fake document layer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frame/convert/convert_layer.h"
#include "frame/exports/tests/fake_document_layer.h"
#include "postscript/job/pd_print_client.h"

namespace fake {

struct FontExtra {
  bool engineFlag = false;
  ASUns32 synthStyle = 0;
  std::string engineName;  // empty: the font engine uses none
  Font* descendant = nullptr;
  Doc* doc = nullptr;
  ASInt32 engineFontType = 0;  // 0: the font has no engine font
  ASUns32 permissions = 0;
};

struct ConvertState {
  std::map<Font*, FontExtra> fonts;
  std::function<void(PDPrintClient*)> job;  // empty: the job is not available
  int jobsRun = 0;
  bool fontStateFails = false;  // the font download state cannot be made
  int fontStatesMade = 0;
  int fontStatesFreed = 0;
  int colorResets = 0;
  ASInt32 profileOption = -2;
  std::vector<std::pair<ASErrorCode, std::string>> fontWarnings;
};

ConvertState& Convert();
void ResetConvert();
// A write-procedure stream over the client's write callback, as the job opens its output.
ASStm OpenJobStream(PDPrintClient* client);
// The defaults the fake print controller fills; tests compare untouched fields with them.
extern const char kDefaultProfileName[];

}  // namespace fake
