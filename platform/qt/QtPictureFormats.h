// Picture formats read through Qt: the interim PNG loader, until the map
// engine's own PNG codec takes the PNG entry. The program's entry and the
// test main call this once, before InitPictureFormats; it adds the Qt
// formats to the registry and to every later InitPictureFormats.
#pragma once

void RegisterQtPictureFormats();
