// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/OutputPDF.h"

#include "export/AtomicFile.h"
#include "records/PathWalk.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>

// cairo writes the document through this; a failed write is remembered by
// the file and makes its commit fail.
static cairo_status_t writeToFile(void *closure, const unsigned char *data, unsigned int length)
{
    static_cast<AtomicFile *>(closure)->write(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Far points are held within cairo's reach (PathWalk.h).
static double reachable(float v) { return withinDrawReach(double(v)); }

// Walker sink: each step extends the current cairo path.
struct CairoPathSink {
    cairo_t *cr;

    void moveTo(const TracePoint &p) { cairo_move_to(cr, reachable(p.x), reachable(p.y)); }
    void lineTo(const TracePoint &p) { cairo_line_to(cr, reachable(p.x), reachable(p.y)); }
    void curveTo(const TracePoint &c1, const TracePoint &c2, const TracePoint &end)
    {
        cairo_curve_to(cr, reachable(c1.x), reachable(c1.y), reachable(c2.x), reachable(c2.y),
                       reachable(end.x), reachable(end.y));
    }
    void closePath() { cairo_close_path(cr); }
};

static void appendPath(cairo_t *cr, const TracePath &path)
{
    CairoPathSink sink{cr};
    walkPath(path, sink);
}

// Centre lines with pen widths: each path stroked at its own width, with
// round ends and joins, as the SVG writer draws them.
static void strokeWithPenWidths(cairo_t *cr, const TraceResult &layer)
{
    if (layer.color.a < 255)
        cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, (layer.color.a < 0 ? 0 : layer.color.a) / 255.0);
    else
        cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (const TracePath &p : layer.paths) {
        if (!pathIsFinite(p))
            continue;
        cairo_new_path(cr);
        appendPath(cr, p);
        cairo_set_line_width(cr, strokeWidthOf(p));
        cairo_stroke(cr);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_width(cr, 1.0);
}

static void paintLayer(cairo_t *cr, const TraceResult &layer)
{
    if (layer.contourLine && hasPenWidths(layer)) {
        strokeWithPenWidths(cr, layer);
        return;
    }
    cairo_new_path(cr);
    for (const TracePath &p : layer.paths)
        if (pathIsFinite(p))
            appendPath(cr, p);
    // An opaque layer keeps the plain colour operators: its PDF stays as it
    // always was.
    const bool translucent = layer.color.a < 255;
    const double alpha = (layer.color.a < 0 ? 0 : layer.color.a) / 255.0;
    if (layer.contourLine) {
        if (translucent)
            cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, alpha);
        else
            cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
        cairo_stroke(cr);
    } else {
        const double r = layer.color.r / 255.0, g = layer.color.g / 255.0,
                     b = layer.color.b / 255.0;
        if (translucent)
            cairo_set_source_rgba(cr, r, g, b, alpha);
        else
            cairo_set_source_rgb(cr, r, g, b);
        cairo_fill(cr);
    }
}

bool exportPDFImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height)
{
    if (result.empty())
        return false;
    AtomicFile file;
    if (!file.open(path))
        return false;

    // The page within cairo's reach too: a stroke on a page billions of
    // points tall made it allocate gigabytes.
    cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(
        writeToFile, &file, std::min(double(width), kDrawReach), std::min(double(height), kDrawReach));
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Quillmark Pro");
    // No creation date: the same result gives the same bytes on every run.
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "");
    cairo_t *cr = cairo_create(surface);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_line_width(cr, 1.0);
    for (auto layer = result.rbegin(); layer != result.rend(); ++layer)
        paintLayer(cr, *layer);
    cairo_show_page(cr);

    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Finishing the surface writes the rest of the document.
    cairo_surface_finish(surface);
    ok = ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok && file.commit();
}
