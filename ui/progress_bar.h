// The progress bar of the main dialog. GTK's own bar draws nothing under a
// plain X server without a theme engine, so this one paints itself: a
// sunken frame filled from the left with blocks in the selection colour.
#pragma once

#include <wx/window.h>

class wxDC;

class CProgressCtrl : public wxWindow {
public:
  CProgressCtrl(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size);

  void SetRange(int range);
  void SetValue(int value);
  int GetValue() const { return m_nValue; }
  int GetRange() const { return m_nRange; }

private:
  void onPaint(wxPaintEvent &event);
  void draw(wxDC &dc);

  int m_nRange = 100;
  int m_nValue = 0;
};
