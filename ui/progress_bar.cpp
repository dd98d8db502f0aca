#include "ui/progress_bar.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

CProgressCtrl::CProgressCtrl(wxWindow *parent, wxWindowID id, const wxPoint &pos,
                             const wxSize &size)
    : wxWindow(parent, id, pos, size, wxBORDER_SUNKEN | wxFULL_REPAINT_ON_RESIZE) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);

  Bind(wxEVT_PAINT, &CProgressCtrl::onPaint, this);
}

void CProgressCtrl::SetRange(int range) {
  m_nRange = std::max(1, range);
  SetValue(m_nValue);
}

void CProgressCtrl::SetValue(int value) {
  value = std::clamp(value, 0, m_nRange);
  if (value != m_nValue) {
    m_nValue = value;
    Refresh(false);
  }
}

void CProgressCtrl::onPaint(wxPaintEvent &) {
  wxAutoBufferedPaintDC dc(this);
  draw(dc);
}

// Blocks two thirds as wide as the bar is high, two pixels apart, as a
// progress bar of the template's time draws them; a band filled edge to
// edge in the selection colour looks like a selected line instead.
void CProgressCtrl::draw(wxDC &dc) {
  const wxSize size = GetClientSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.DrawRectangle(0, 0, size.x, size.y);
  const int inner = size.x - 2;
  const int filled = static_cast<int>(static_cast<long long>(inner) * m_nValue / m_nRange);
  const int height = size.y - 2;
  const int block = std::max(2, height * 2 / 3);
  constexpr int kSpace = 2;
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
  for (int x = 0; x < filled && height > 0; x += block + kSpace)
    dc.DrawRectangle(1 + x, 1, std::min(block, filled - x), height);
}
