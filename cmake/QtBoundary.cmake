# Qt stays behind platform/: no file under engine/ includes a Qt header,
# except the units listed here. This list is the one place that says which
# engine files may use Qt.
#
# Run as a test:  cmake -DROOT=<source folder> -P cmake/QtBoundary.cmake
# It prints every offending file with its line and fails when there is one.
cmake_minimum_required(VERSION 3.25)

# The drawing units draw through platform/Gdi.h and reach Qt only through
# the makers in platform/qt/GdiSurface.h, which name no Qt type. The one
# exception is the viewer's window library (engine/viewer/window, built as
# cc_viewer_window apart from the widget-free viewer library): the window
# control is a Qt widget, the printer wraps Qt's print support and the
# export writers Qt's image formats.
set(CC_ENGINE_QT_ALLOWED
  engine/viewer/window/GisViewerWnd.h
  engine/viewer/window/GisViewerWnd.cpp
  engine/viewer/window/GisPrinterQt.h
  engine/viewer/window/GisPrinterQt.cpp
)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "QtBoundary.cmake: pass -DROOT=<source folder>")
endif()

file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/engine/*.h ${ROOT}/engine/*.hpp ${ROOT}/engine/*.cpp ${ROOT}/engine/*.c
     ${ROOT}/engine/*.inc)
list(SORT sources)

# Qt's headers: <QString>, <QtCore/QString>, <QtGui>, and the lower-case
# forms <qstring.h>, <qglobal.h>, in angle brackets or quotes.
set(qt_include "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z0-9_]*|Qt[A-Za-z0-9_]*/[^>\"]*|q[a-z0-9_]+\\.h)[>\"]")

set(offenders)
foreach(rel IN LISTS sources)
  if(rel IN_LIST CC_ENGINE_QT_ALLOWED)
    continue()
  endif()
  file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "${qt_include}")
      list(APPEND offenders "${rel}: ${line}")
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "Qt headers included under engine/ outside the allowed list "
                      "(cmake/QtBoundary.cmake):\n  ${text}")
endif()
message(STATUS "Qt boundary: ${count} engine files checked, Qt only in the allowed units")
