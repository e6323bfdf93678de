// The exports of libkavrin.so.
#include <new>

#include "ipc/kavrin.h"
#include "ipc/kavrinunication_private.h"

IKavrinunicateObserver::IKavrinunicateObserver() = default;
IKavrinunicateObserver::IKavrinunicateObserver(const IKavrinunicateObserver&) = default;
IKavrinunicateObserver& IKavrinunicateObserver::operator=(const IKavrinunicateObserver&) = default;

IKavrinunication::IKavrinunication() = default;
IKavrinunication::IKavrinunication(const IKavrinunication&) = default;
IKavrinunication& IKavrinunication::operator=(const IKavrinunication&) = default;

extern "C" IKavrinunication* CreateKavrinunication() {
  try {
    return new kavrin::Kavrinunication();
  } catch (...) {
    return nullptr;
  }
}
