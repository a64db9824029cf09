#pragma once
// A configuration window that a test scripts. It keeps what the screen writes into it,
// records in order what the screen asks of it (prompt, pages, marks, focus, closing),
// and plays the person while ShowModal runs: fSession calls the person's actions below,
// which change the controls as a window would and forward the events to the screen.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/configuration/ConfigurationForm.h"

class TScriptedConfigurationForm : public TConfigurationForm {
public:
    using C = TConfigurationControl;
    using G = TConfigurationGrid;

    // The person's part of one showing; ShowModal returns what Close got, else 2.
    std::function<void(TScriptedConfigurationForm&)> fSession;
    // "prompt", "page Watching rules", "mark edHttpsUrl", "mark rxgDirs 1 3", "unmark",
    // "focus chbWinStart", "focus rxgFtpHosts 0 0", "close 1"
    std::vector<std::string> aCalls;
    std::optional<int> iClosedWith;
    int iCurrentRow = 0;
    TConfigurationFormOwner* oOwner = nullptr;

    // ---- the person ----
    void Type(C control, const std::string& text) { _texts[control] = text; }
    void Press(C control) { oOwner->Clicked(control); }
    void Toggle(C control) {
        _checked[control] = !IsChecked(control);
        oOwner->Clicked(control);
    }
    void Select(C radio) {
        SetChecked(radio, true);
        oOwner->Clicked(radio);
    }
    void ChooseItem(C control, int index) {
        _itemIndex[control] = index;
        oOwner->ItemChosen(control);
    }
    void ChoosePage(TConfigurationPage page) { oOwner->PageChosen(page); }
    // Opens the cell's editor and leaves it with the text.
    TCellEditor EditCell(G grid, int row, int column, const std::string& text,
                         TCellEditorExit exit = TCellEditorExit::ceEnter) {
        const TCellEditor editor = EnterCell(grid, row, column);
        LeaveCell(grid, row, column, text, exit);
        return editor;
    }
    TCellEditor EnterCell(G grid, int row, int column) { return oOwner->CellEditorEntered(grid, row, column); }
    // Opens the cell's editor and types the text into it, leaving it open: the window
    // commits it when asked to (CommitEditors).
    void TypeIntoCell(G grid, int row, int column, const std::string& text) {
        EnterCell(grid, row, column);
        _openCell = {grid, row, column, text};
    }
    void LeaveCell(G grid, int row, int column, const std::string& text,
                   TCellEditorExit exit = TCellEditorExit::ceEnter) {
        oOwner->CellEditorLeft(grid, row, column, text, exit);
    }
    // Types the password into the prompt and confirms it.
    void LogIn(const std::string& password) {
        Type(C::edAuthPassword, password);
        Press(C::btnAuthOK);
    }

    // ---- what the window shows ----
    std::string TextOf(C control) const { return Get(_texts, control, std::string()); }
    bool IsChecked(C control) const { return Get(_checked, control, false); }
    bool IsEnabled(C control) const { return Get(_enabled, control, true); }
    bool IsVisible(C control) const { return Get(_visible, control, true); }
    std::vector<std::string> ItemsOf(C control) const { return Get(_items, control, std::vector<std::string>()); }
    std::string CellOf(G grid, int row, int column) const {
        return grid == G::rxgFtpHosts ? _ftpCells.at(row).at(column) : _ruleCells.at(row).at(column);
    }
    // The newest call that begins with the prefix ("page", "mark", "focus"); empty when none.
    std::string Last(const std::string& prefix) const {
        for (auto it = aCalls.rbegin(); it != aCalls.rend(); ++it) {
            if (it->rfind(prefix + " ", 0) == 0 || *it == prefix) return *it;
        }
        return "";
    }

    // ---- TConfigurationForm ----
    void SetFormOwner(TConfigurationFormOwner* owner) override { oOwner = owner; }
    std::string Text(C control) const override { return TextOf(control); }
    void SetText(C control, const std::string& text) override { _texts[control] = text; }
    bool Checked(C control) const override { return IsChecked(control); }
    void SetChecked(C control, bool checked) override {
        _checked[control] = checked;
        if (checked && RadioPartner(control)) _checked[*RadioPartner(control)] = false;
    }
    void SetEnabled(C control, bool enabled) override { _enabled[control] = enabled; }
    void SetVisible(C control, bool visible) override { _visible[control] = visible; }
    void SetItems(C control, const std::vector<std::string>& items) override { _items[control] = items; }
    int ItemIndex(C control) const override { return Get(_itemIndex, control, -1); }
    void SetItemIndex(C control, int index) override {
        _itemIndex[control] = index >= 0 && index < static_cast<int>(ItemsOf(control).size()) ? index : -1;
    }
    void SetCell(G grid, int row, int column, const std::string& text) override {
        (grid == G::rxgFtpHosts ? _ftpCells.at(row).at(column) : _ruleCells.at(row).at(column)) = text;
    }
    int CurrentRow(G) const override { return iCurrentRow; }
    void ShowPrompt() override { aCalls.push_back("prompt"); }
    void ShowPage(TConfigurationPage page) override { aCalls.push_back(std::string("page ") + PageName(page)); }
    void MarkFaulty(C control) override { aCalls.push_back(std::string("mark ") + ControlName(control)); }
    void MarkFaultyCell(G grid, int row, int column) override {
        aCalls.push_back("mark " + CellName(grid, row, column));
    }
    void UnmarkFaulty() override { aCalls.push_back("unmark"); }
    void Focus(C control) override { aCalls.push_back(std::string("focus ") + ControlName(control)); }
    void FocusCell(G grid, int row, int column) override { aCalls.push_back("focus " + CellName(grid, row, column)); }
    void CommitEditors() override {
        aCalls.push_back("commit");
        if (!_openCell) return;
        const TOpenCell cell = *std::exchange(_openCell, std::nullopt);
        LeaveCell(cell.grid, cell.row, cell.column, cell.text, TCellEditorExit::ceLeave);
    }
    int ShowModal() override {
        iClosedWith.reset();
        if (fSession) fSession(*this);
        return iClosedWith.value_or(2);
    }
    void Close(int result) override {
        aCalls.push_back("close " + std::to_string(result));
        iClosedWith = result;
    }

    static std::string CellName(G grid, int row, int column) {
        return std::string(GridName(grid)) + " " + std::to_string(row) + " " + std::to_string(column);
    }

private:
    template <typename T>
    static T Get(const std::map<C, T>& values, C control, T fallback) {
        const auto it = values.find(control);
        return it == values.end() ? fallback : it->second;
    }
    static std::optional<C> RadioPartner(C control) {
        static const std::pair<C, C> kGroups[] = {{C::rbHTTP, C::rbFTP},
                                                  {C::rbHttpProxyIEType, C::rbHttpProxyDefined},
                                                  {C::rbNVProxyIEType, C::rbNVProxyDefined}};
        for (const auto& [first, second] : kGroups) {
            if (control == first) return second;
            if (control == second) return first;
        }
        return std::nullopt;
    }

    struct TOpenCell {
        G grid;
        int row, column;
        std::string text;
    };
    std::optional<TOpenCell> _openCell;
    std::map<C, std::string> _texts;
    std::map<C, bool> _checked;
    std::map<C, bool> _enabled;
    std::map<C, bool> _visible;
    std::map<C, std::vector<std::string>> _items;
    std::map<C, int> _itemIndex;
    std::array<std::array<std::string, kFtpHostColumns>, kFtpHostRows> _ftpCells;
    std::array<std::array<std::string, kRuleColumns>, kRuleRows> _ruleCells;
};
