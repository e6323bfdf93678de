// What the path, graphics-state and colour operators share: the machine's port and whether the
// run draws into it.
#pragma once

#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"

namespace ip_paint {

inline CGrafonPortRef Port(const IPMachine* m) {
  return m->drawing ? ip_machine::PortOf(m->drawing->port) : CGrafonPortRef();
}
inline bool Drawing(const IPMachine* m) { return (m->current->flags & kIPExecDraw) != 0; }

}  // namespace ip_paint
