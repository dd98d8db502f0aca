// Answers for the program's modal dialogs in the manner of wx/testing.h: its
// message boxes, file and folder choosers and overwrite prompt, answered
// without showing; a dialog that is let show and then acted on; and the
// last resort against one that no test expected.
#pragma once

#include "ui/overwrite_dlg.h"

#include <gtest/gtest.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <functional>
#include <string>
#include <vector>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

namespace uitest {

// A message box's expected text, given as UTF-8 or as the toolkit's string.
struct MessageText {
  MessageText(const char *text) : utf8(text) {}
  MessageText(std::string text) : utf8(std::move(text)) {}
  MessageText(const wxString &text) : utf8(text.utf8_string()) {}
  std::string utf8;
};

// A message box with exactly this text, answered with answer (wxOK, wxCANCEL,
// wxYES, wxNO, or a button id). With style its buttons must be those of
// style, and its icon too when style names one; with seen, any text is
// taken and kept there for the test to look at.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
  ExpectMessage(MessageText text, int answer) : m_text(std::move(text.utf8)), m_answer(answer) {}
  ExpectMessage(MessageText text, long style, int answer)
      : m_text(std::move(text.utf8)), m_style(style), m_checkStyle(true), m_answer(answer) {}
  ExpectMessage(std::vector<std::string> *seen, long style, int answer)
      : m_style(style), m_checkStyle(true), m_answer(answer), m_seen(seen) {}

protected:
  int OnInvoked(wxMessageDialog *dlg) const override;
  wxString GetDefaultDescription() const override;

private:
  std::string m_text;
  long m_style = 0;
  bool m_checkStyle = false;
  int m_answer;
  std::vector<std::string> *m_seen = nullptr;
};

// A file dialog with this title, pre-filled name and wildcard, answered with
// path (or cancelled when id is wxID_CANCEL).
class ExpectFileDialog : public wxExpectModalBase<wxFileDialog, ExpectFileDialog> {
public:
  // An empty wildcard is not looked at.
  ExpectFileDialog(std::string title, std::string name, std::string wildcard, std::string path,
                   int id = wxID_OK)
      : m_title(std::move(title)), m_name(std::move(name)), m_wildcard(std::move(wildcard)),
        m_path(std::move(path)), m_id(id) {}

protected:
  int OnInvoked(wxFileDialog *dlg) const override;
  wxString GetDefaultDescription() const override { return "file dialog \"" + m_title + "\""; }

private:
  std::string m_title, m_name, m_wildcard, m_path;
  int m_id;
};

// The folder a folder chooser opens on. GTK's chooser keeps it to itself
// (wxDirDialog::GetPath stays empty there), and shows none while on its
// "Recent" list; its call is looked up in the process, which holds GTK.
inline wxString chooserFolder(wxDirDialog *dlg) {
#ifdef __WXGTK__
  using GetFolder = char *(*)(void *);
  using Free = void (*)(void *);
  auto get =
      reinterpret_cast<GetFolder>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_current_folder"));
  auto release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));
  if (get == nullptr || release == nullptr)
    return wxString();
  // The chooser takes a folder over from its own events.
  char *folder = get(dlg->m_widget);
  for (int i = 0; i < 12000 && folder == nullptr; ++i) {
    wxYield();
    wxMilliSleep(5);
    folder = get(dlg->m_widget);
  }
  const wxString text = folder != nullptr ? wxString::FromUTF8(folder) : wxString();
  release(folder);
  return text;
#else
  return dlg->GetPath();
#endif
}

} // namespace uitest

// The folder chooser: gives the path and the button, like the file dialogs.
template <> class wxExpectModal<wxDirDialog> : public wxExpectModalBase<wxDirDialog> {
public:
  // start, when given, receives the folder the chooser opens on.
  explicit wxExpectModal(const wxString &path, int id = wxID_OK, wxString *title = nullptr,
                         wxString *start = nullptr)
      : m_path(path), m_id(id), m_title(title), m_start(start) {}

protected:
  int OnInvoked(wxDirDialog *dlg) const override {
    if (m_title)
      *m_title = dlg->GetMessage();
    if (m_start)
      *m_start = uitest::chooserFolder(dlg);
    // What the dialog keeps when the user accepts a folder; GTK's own SetPath
    // only moves the chooser, and only to a folder that exists.
    dlg->wxDirDialogBase::SetPath(m_path);
    return m_id;
  }

  wxString m_path;
  int m_id;
  wxString *m_title;
  wxString *m_start;
};

// The overwrite prompt: its own handler of the button runs, as a click would.
// Without a button the prompt stays unanswered, as when it could not show.
template <> class wxExpectModal<COverwriteDlg> : public wxExpectModalBase<COverwriteDlg> {
public:
  explicit wxExpectModal(int buttonId = wxID_NONE, std::vector<std::string> *texts = nullptr)
      : m_buttonId(buttonId), m_texts(texts) {}

protected:
  int OnInvoked(COverwriteDlg *dlg) const override {
    if (m_texts)
      m_texts->push_back(dlg->m_strText.utf8_string());
    if (m_buttonId != wxID_NONE) {
      dlg->InitDialog();
      wxCommandEvent click(wxEVT_BUTTON, m_buttonId);
      click.SetEventObject(dlg->FindWindow(m_buttonId));
      dlg->ProcessWindowEvent(click);
    }
    return wxID_OK;
  }

  int m_buttonId;
  std::vector<std::string> *m_texts;
};

namespace uitest {

// Lets the next modal dialog really show and, once it is on screen and has
// the focus, runs act on it (a key press, a click, a close). Gives up after
// a few seconds and ends the dialog, so a test can never hang.
class ActOnShownDialog : public wxModalDialogHook {
public:
  explicit ActOnShownDialog(std::function<void(wxDialog *)> act) : m_act(std::move(act)) {
    Register();
  }
  ~ActOnShownDialog() override { Unregister(); }

  bool acted() const { return m_acted; }
  bool timedOut() const { return m_timedOut; }

protected:
  int Enter(wxDialog *dialog) override {
    m_dialog = dialog;
    m_timer.Bind(wxEVT_TIMER, &ActOnShownDialog::onTick, this);
    m_timer.Start(20);
    return wxID_NONE;
  }
  void Exit(wxDialog *) override { m_timer.Stop(); }

private:
  void onTick(wxTimerEvent &) {
    ++m_ticks;
    if (m_acted) {
      // The action should have ended the dialog by now.
      if (m_ticks - m_actedTick > 150) {
        m_timedOut = true;
        m_timer.Stop();
        m_dialog->EndModal(wxID_CANCEL);
      }
      return;
    }
    wxWindow *focus = wxWindow::FindFocus();
    bool ready = m_dialog->IsShownOnScreen() && focus && wxGetTopLevelParent(focus) == m_dialog;
    // Some ticks more once ready: the window manager must have mapped it.
    if (ready && ++m_readyTicks > 5) {
      m_acted = true;
      m_actedTick = m_ticks;
      m_act(m_dialog);
    } else if (m_ticks > 250) {
      m_timedOut = true;
      m_timer.Stop();
      m_dialog->EndModal(wxID_CANCEL);
    }
  }

  std::function<void(wxDialog *)> m_act;
  wxDialog *m_dialog = nullptr;
  wxTimer m_timer;
  int m_ticks = 0;
  int m_readyTicks = 0;
  int m_actedTick = 0;
  bool m_acted = false;
  bool m_timedOut = false;
};

// Last in the line of hooks: a dialog that no expectation answered shows for
// real; this one presses Escape at it every second until it is gone, so an
// unexpected dialog fails its test instead of hanging the run. The main
// dialog run modally is the test's own to end.
class DismissUnexpectedDialogs : public wxModalDialogHook {
public:
  DismissUnexpectedDialogs();
  ~DismissUnexpectedDialogs() override { Unregister(); }

protected:
  int Enter(wxDialog *dialog) override;
  void Exit(wxDialog *dialog) override;

private:
  wxTimer m_timer;
  int m_depth = 0;
};

} // namespace uitest
