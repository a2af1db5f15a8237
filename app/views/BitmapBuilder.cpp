// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/BitmapBuilder.h"

#include <chrono>
#include <type_traits>

#include <wx/rawbmp.h>

void BitmapBuilder::start(const wxImage &image)
{
    m_image = image;
    m_nextRow = 0;
    m_busy = m_image.IsOk() && m_image.GetWidth() > 0 && m_image.GetHeight() > 0;
    // An image without alpha gets a bitmap without it: cheaper to draw
    // and to scale.
    m_bitmap = m_busy ? wxBitmap(m_image.GetWidth(), m_image.GetHeight(),
                                 m_image.HasAlpha() ? 32 : 24)
                      : wxBitmap();
}

namespace {

// Copies rows of image into data from *nextRow on, 32 rows between looks
// at the clock, until the budget is spent or the image is done. False when
// the bitmap gives no raw access.
template <typename PixelData>
bool copyRows(wxBitmap &bitmap, const wxImage &image, int *nextRow, double budgetMs,
              std::chrono::steady_clock::time_point start)
{
    PixelData data(bitmap);
    if (!data)
        return false;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const unsigned char *rgb = image.GetData();
    const unsigned char *alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    typename PixelData::Iterator row(data);
    row.OffsetY(data, *nextRow);
    while (*nextRow < height) {
        for (int band = 0; band < 32 && *nextRow < height; ++band, ++*nextRow) {
            typename PixelData::Iterator p = row;
            const size_t first = static_cast<size_t>(*nextRow) * width;
            const unsigned char *src = rgb + first * 3;
            for (int x = 0; x < width; ++x, ++p, src += 3) {
                // GTK keeps raw bitmap data unpremultiplied.
                p.Red() = src[0];
                p.Green() = src[1];
                p.Blue() = src[2];
                if constexpr (std::is_same<PixelData, wxAlphaPixelData>::value)
                    p.Alpha() = alpha != nullptr ? alpha[first + size_t(x)] : 255;
            }
            row.OffsetY(data, 1);
        }
        const std::chrono::duration<double, std::milli> spent =
            std::chrono::steady_clock::now() - start;
        if (spent.count() >= budgetMs)
            break;
    }
    return true;
}

}  // namespace

bool BitmapBuilder::step(double budgetMs)
{
    if (!m_busy)
        return true;
    const auto start = std::chrono::steady_clock::now();
    // The bitmap has alpha exactly when the image has (see start()).
    const bool copied =
        m_image.HasAlpha()
            ? copyRows<wxAlphaPixelData>(m_bitmap, m_image, &m_nextRow, budgetMs, start)
            : copyRows<wxNativePixelData>(m_bitmap, m_image, &m_nextRow, budgetMs, start);
    if (!copied) {
        // No raw access: convert in one go.
        m_bitmap = wxBitmap(m_image);
        m_busy = false;
        return true;
    }
    m_busy = m_nextRow < m_image.GetHeight();
    return !m_busy;
}
