#pragma once
// Everything the window asks of the core, in one place: the terminal list as
// rows and columns, the procedures the menus and buttons start, and the
// start-up steps. The window never reaches past this seam.
#include <functional>
#include <string>

namespace varnel::gui::bridge {

// --- the terminal list ---
int RowCount();
int ColumnCount();
std::string Cell(int row, int column);
bool Checked(int row);
void SetChecked(int row, bool checked);
void SetAllChecked(bool checked);
std::string IconKey(int row);
std::string Header(int column);
double WidthFraction(int column);
bool Centred(int column);
// Column click: sorts by `column`, reversing the order on a repeated click.
void SortByColumn(int column);
// -1 when the list was never sorted.
int SortColumn();
bool SortDescending();
// Item click: the row becomes the current terminal.
void ClickRow(int row);
// -1 when there is none.
int CurrentRow();
// The current terminal's name and IP address text.
std::string CurrentName();
std::string CurrentAddress();

enum class ListChange { Reloaded, RowChanged };
// Called by the core whenever the list changes (row = -1 for a whole reload).
void SetListHook(std::function<void(ListChange, int row)> hook);

// --- start-up ---
void OpenTerminalDb();
void SetupListColumns();
void LoadTerminalList();
// The push terminals' last contact and seen icon, as the receiver last stored them.
void RefreshPushContacts();
void CloseTerminalDb();
// Start-up steps 3 to 6: current directory, config.ini, Projects.ini, FileName.
void PrepareConfiguration();
void InitSuprema();

// --- terminal operations on the current terminal or the checked rows ---
bool TRconnect();
void Disconnect();
void DeleteTerminalRecords();
void DownloadRun();
// The update itself disables and re-enables the download button.
void DateTimeUpdate(const std::function<void(bool enabled)>& enableDownload);

// Asks the download or date/time update in hand to end after the terminal it
// is handling (safe from any thread).
void RequestStop();
void ClearStopRequest();

// --- imports of a chosen file ---
void UsbImport(const std::string& path);
void PlainImport(const std::string& path);

}  // namespace varnel::gui::bridge
