// The conversion's question whether the thread's font sets know a font name. Kept apart so that
// a test linking a fake of it does not pull a second definition in.
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/pd_font_services.h"
#include "fonts/model/pd_thread_font_set.h"

ASBool PDFontFindInThreadSets(const char* name, ASUns32 flags) {
  if (!name || !*name) return false;
  CKVFontSet sets[] = {CKVFontSet(PDThreadFontSetGet(), true),
                       CKVFontSet(PDThreadDocFontSetGet(), true)};
  for (const CKVFontSet& set : sets)
    if (set.IsSet() && set.FindFontSimple(name, static_cast<int32_t>(flags)).font.IsSet())
      return true;
  return false;
}
