// What the job asks of the print port above it: the port's set-up for a job, the host plates, the
// page body, the page comments and resource definitions the port writes, and the port's resource
// id cache. The port fills the table when the library starts (`PSPortFillJobProcs`); an empty
// slot behaves as an unbuilt port: releases and notices do nothing, queries answer none (no
// plates, one plate page per page, no id cache), and the other operations raise 0x40000001.
#pragma once

#include "postscript/job/pd_print_controller.h"

struct CPDRes;
struct PSPlateList;

struct PSPortProcs {
  // The port's controller procedures and glyph-run download procedure, over this job's
  // controller; the port's stream, graphics state and stack for a job.
  void (*installControllerProcs)();
  void (*portSetUp)(PDPrintController controller, ASStm stream);
  // Host plates: the list the job's parameters name attached to the port, and taken back.
  void (*attachPlates)(PDPrintController controller);
  void (*releasePlates)(PDPrintController controller);
  PSPlateList* (*jobPlates)(PDPrintController controller);
  // The plate list of the port that the controller holds, without making a port; null for none.
  const PSPlateList* (*portPlates)(PDPrintController controller);
  ASInt32 (*findPlateIndex)(const PSPlateList* plates, ASAtom colorant);
  ASInt32 (*platePagesPerPage)(const PSPlateList* plates);
  bool (*beginPlatePage)(PDPrintController controller, PSPlateList* plates);
  void (*endPlatePage)(PDPrintController controller, PSPlateList* plates, bool append);
  // The job's print working spaces, released at the job's end.
  void (*releaseWorkingSpaces)();
  // The page body, the page comment and the page's plate set-up.
  void (*emitPageBody)(PDPrintController controller, CPDResTree* tree, ASInt32 pageIndex,
                       PDPage page);
  void (*writePageComment)(PDPrintController controller, const char* label, ASBool labelIsText);
  void (*writePagePlateSetup)(PDPrintController controller, PDPage page);
  // A tree node's named resource defined, and undefined after its last use.
  void (*defineResourceFromTree)(CPDRes* node, PDPrintController controller);
  ASInt32 (*undefineResource)(CPDRes* node, PDPrintController controller);
  // The resource id cache of a job, its next save level, and its release.
  IDcache* (*newIDcache)();
  void (*idCachePushScope)(IDcache* cache);
  // Pops the scope a page pushed; the job's own bottom scope stays.
  void (*idCachePopScope)(IDcache* cache);
  void (*deleteIDcache)(IDcache* cache);
};

// Process-wide; the table must outlive its use (the port passes a static one). Null empties it.
void PSSetPortProcs(const PSPortProcs* procs);
// The table in force, every slot set: an empty one to its unbuilt behaviour.
const PSPortProcs& PSPort();
