#include "app/views/BitmapBuilder.h"

#include <chrono>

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

bool BitmapBuilder::step(double budgetMs)
{
    if (!m_busy)
        return true;
    const auto start = std::chrono::steady_clock::now();
    const int width = m_image.GetWidth();
    const int height = m_image.GetHeight();
    const unsigned char *rgb = m_image.GetData();
    const unsigned char *alpha = m_image.HasAlpha() ? m_image.GetAlpha() : nullptr;
    if (alpha == nullptr) {
        wxNativePixelData data(m_bitmap);
        if (!data) {
            m_bitmap = wxBitmap(m_image);
            m_busy = false;
            return true;
        }
        wxNativePixelData::Iterator row(data);
        row.OffsetY(data, m_nextRow);
        while (m_nextRow < height) {
            for (int band = 0; band < 32 && m_nextRow < height; ++band, ++m_nextRow) {
                wxNativePixelData::Iterator p = row;
                const unsigned char *src = rgb + static_cast<size_t>(m_nextRow) * width * 3;
                for (int x = 0; x < width; ++x, ++p, src += 3) {
                    p.Red() = src[0];
                    p.Green() = src[1];
                    p.Blue() = src[2];
                }
                row.OffsetY(data, 1);
            }
            const std::chrono::duration<double, std::milli> spent =
                std::chrono::steady_clock::now() - start;
            if (spent.count() >= budgetMs)
                break;
        }
        m_busy = m_nextRow < height;
        return !m_busy;
    }
    {
        wxAlphaPixelData data(m_bitmap);
        if (!data) {
            // No raw access: convert in one go.
            m_bitmap = wxBitmap(m_image);
            m_busy = false;
            return true;
        }
        wxAlphaPixelData::Iterator row(data);
        row.OffsetY(data, m_nextRow);
        while (m_nextRow < height) {
            // Check the clock every 32 rows only.
            for (int band = 0; band < 32 && m_nextRow < height; ++band, ++m_nextRow) {
                wxAlphaPixelData::Iterator p = row;
                const size_t first = static_cast<size_t>(m_nextRow) * width;
                const unsigned char *src = rgb + first * 3;
                const unsigned char *a = alpha != nullptr ? alpha + first : nullptr;
                for (int x = 0; x < width; ++x, ++p, src += 3) {
                    // GTK keeps raw bitmap data unpremultiplied.
                    p.Red() = src[0];
                    p.Green() = src[1];
                    p.Blue() = src[2];
                    p.Alpha() = a != nullptr ? a[x] : 255;
                }
                row.OffsetY(data, 1);
            }
            const std::chrono::duration<double, std::milli> spent =
                std::chrono::steady_clock::now() - start;
            if (spent.count() >= budgetMs)
                break;
        }
    }
    m_busy = m_nextRow < height;
    return !m_busy;
}
