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

void CProgressCtrl::draw(wxDC &dc) {
  const wxSize size = GetClientSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.DrawRectangle(0, 0, size.x, size.y);
  const int filled = static_cast<int>(static_cast<long long>(size.x - 2) * m_nValue / m_nRange);
  if (filled > 0) {
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
    dc.DrawRectangle(1, 1, filled, size.y - 2);
  }
}
