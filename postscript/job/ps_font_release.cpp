// The job's release of the fonts it downloaded: at each page end the fonts the page's save level
// holds (the page's restore takes them), at the job's end every font still held.
#include <utility>
#include <vector>

#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_font_callbacks.h"
#include "postscript/job/ps_job_stages.h"

namespace {

constexpr ASInt32 kMarkOnly = 4;

// The entries of the controller's download record, copied out so that they can be removed.
std::vector<std::pair<void*, PSPageFontEntry*>> Entries(PDPrintController controller) {
  std::vector<std::pair<void*, PSPageFontEntry*>> entries;
  if (!controller->pageFonts) return entries;
  ASHashTableEnum(
      controller->pageFonts,
      [](void* data, void* key, void* value) -> ASInt32 {
        static_cast<std::vector<std::pair<void*, PSPageFontEntry*>>*>(data)->emplace_back(
            *static_cast<void**>(key), *static_cast<PSPageFontEntry**>(value));
        return 1;
      },
      &entries);
  return entries;
}

// The resource names the job requested the font under go, then the job's font callbacks drop
// the font's download uses and undefine its font dicts. The names come first: a composite font's
// names are those of its download record, which the release frees.
void Release(PDPrintController controller, const PSPageFontEntry& entry) {
  if (!(entry.flags & kPSPageFontDownloaded)) return;
  PDPrintClient* client = controller->client;
  if (const char* name = ASAtomGetString(entry.name))
    PSFontUndefineDownloaded(controller->stream, entry.font, name, client);
  if (client->releaseFont) client->releaseFont(controller->stream, entry.font, 1, client);
}

}  // namespace

void PSReleasePageFonts(PDPrintController controller, ASInt32 mode) {
  if (!controller || !controller->client) return;
  for (auto& [key, entry] : Entries(controller)) {
    if (mode == kMarkOnly) {
      // Fonts in global VM outlive the page: the next page marks those it uses again.
      entry->flags &= ~kPSPageFontSeen;
      continue;
    }
    if (entry->saveLevel < controller->saveLevel) continue;
    Release(controller, *entry);
    ASHashTableRemove(controller->pageFonts, &key);
    delete entry;
  }
  if (mode != kMarkOnly) PSFontUndefinePageFonts(controller->stream, 1, controller->client);
}

void PSReleaseJobFonts(PDPrintController controller) {
  if (!controller || !controller->client) return;
  for (auto& [key, entry] : Entries(controller)) {
    Release(controller, *entry);
    // Released once: the entry stays for the trailer's lists without its download.
    entry->flags &= ~kPSPageFontDownloaded;
  }
  PSFontUndefinePageFonts(controller->stream, 1, controller->client);
}
