// Shared by the files of the start: the modules it starts and stops, whose start, stop and
// table-filling operations it calls through their own headers.
#pragma once

#include "annotations/pd_handler_registries.h"
#include "annotations/pd_link_handler.h"
#include "cos/cos.h"
#include "document/pd_services.h"
#include "editing/pde_services.h"
#include "fonts/model/pd_font_services.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_private.h"
#include "frame/start/core_start.h"
#include "frame/tables/frame_tables.h"
#include "imaging/ip_services.h"
#include "optional-content/pd_oc_services.h"
#include "postscript/job/ps_services.h"
#include "text-extraction/pd_named_registry.h"

// Gives the word finder the editing layer's text elements (core_edit_text.cpp).
void CoreFillEditTextAccess();
