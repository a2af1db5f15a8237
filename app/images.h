// SPDX-License-Identifier: GPL-3.0-or-later
// The images compiled into the program: five 30 x 30 button images, the
// 200 x 203 empty-view hint and the "qm" program icon, all RGBA PNG.
//
// Each function decodes its PNG once, on first use, and keeps the result in
// a function-local static. Call them on the GUI thread only, after the PNG
// image handler has been added (MyApp::OnInit does that first).
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

wxBitmap &export_png_to_wx_bitmap();
wxBitmap &import_png_to_wx_bitmap();
wxBitmap &zoomfullimage_png_to_wx_bitmap();
wxBitmap &zoomin_png_to_wx_bitmap();
wxBitmap &zoomout_png_to_wx_bitmap();
wxBitmap &drag_import_png_to_wx_bitmap();

// The icon resource "qm" at its default size (64 x 64): frame icon and
// About box.
wxIcon &qm_icon();
