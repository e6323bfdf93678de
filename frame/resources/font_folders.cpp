// The resource layer's font-folder registration over the thread font set: a folder goes to the
// thread's font set (when its font-folder switch is on); the answer is not the caller's concern.
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/pd_thread_font_set.h"
#include "frame/resources/resource_layer.h"

void PDFontFolderAdd(ASFileSys fileSys, ASPathName path, ASFileSys secondFileSys,
                     ASPathName second, ASInt32 flag) {
  PDThreadFontSetAddFolder(fileSys, path, secondFileSys, second, flag);
}

void PDFontFolderAddList(ASFileSys fileSys, ASInt32 count, const ASPathName* paths,
                         const ASPathName* seconds, ASInt32 flag, ASInt32) {
  FontSetAddFolders(fileSys, paths, seconds, count, flag);
}
