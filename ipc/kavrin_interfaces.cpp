// Out-of-line members of the exported interfaces, so the library exports them.
#include "ipc/kavrin.h"

IKavrinunicateObserver::IKavrinunicateObserver() = default;
IKavrinunicateObserver::IKavrinunicateObserver(const IKavrinunicateObserver&) = default;
IKavrinunicateObserver& IKavrinunicateObserver::operator=(const IKavrinunicateObserver&) = default;

IKavrinunication::IKavrinunication() = default;
IKavrinunication::IKavrinunication(const IKavrinunication&) = default;
IKavrinunication& IKavrinunication::operator=(const IKavrinunication&) = default;
