/*
 * Asks for a card file by running zenity: the setup becomes a command line, and the chosen path is
 * read from the program's output. A false result covers both cancel and failure, and the code kept
 * in g_last_code tells them apart, with 0 for cancel. That code belongs to the latest call, so it
 * has to be read before the next dialog runs.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "pages/cards/card_draft.h"
#include "common/run_capture.h"

namespace vantor::launcher::cards {
namespace {
unsigned g_last_code = 0;

// A scripted run (KEZ_SCRIPT) never waits on a dialog, nor does a run without a display.
bool dialogs_allowed() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // A display variable that is set but empty counts as no display.
    return ((x && *x) || (w && *w)) && !std::getenv("KEZ_SCRIPT");
}
}  // namespace

std::vector<std::string> zenity_card_dialog_args(const CardFileDialogSetup& s) {
    std::vector<std::string> args = {"zenity", "--file-selection", "--no-markup", std::string("--title=") + s.title};
    if (s.save) args.push_back("--save");
    if (s.confirm_overwrite) args.push_back("--confirm-overwrite");
    if (!s.initial_name.empty()) {
        args.push_back("--filename=" + s.initial_name);
    } else if (!s.initial_folder.empty()) {
        std::string f = s.initial_folder;
        // The trailing slash makes zenity open the folder instead of taking its last part as a
        // file name.
        if (f.back() != '/') f += '/';
        args.push_back("--filename=" + f);
    }
    std::string patterns = s.filter_patterns;
    // Zenity separates patterns with spaces, so "*.mcd;*.mcr" becomes "*.mcd *.mcr".
    for (char& c : patterns)
        if (c == ';') c = ' ';
    args.push_back(std::string("--file-filter=") + s.filter_name + " | " + patterns);
    args.push_back("--file-filter=All files | *");
    return args;
}

bool zenity_card_dialog(const CardFileDialogSetup& s, std::string* chosen) {
    g_last_code = 0;
    if (!dialogs_allowed()) {
        // Reported as a failure with the same code as a run whose status is negative.
        g_last_code = 127;
        return false;
    }
    std::string out;
    const int status = run_capture_status(zenity_card_dialog_args(s), out);
    if (status != 0) {
        // 1 is the player's cancel; anything else is a failed dialog.
        g_last_code = status == 1 ? 0 : status < 0 ? 127u : unsigned(status);
        return false;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return false;
    if (s.save && *s.default_extension) {
        // Looks for a dot in the last path part alone, so a dotted folder such as "/my.cards/one"
        // still gets the extension.
        const size_t slash = out.find_last_of('/');
        const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
        if (name.find('.') == std::string::npos) out += std::string(".") + s.default_extension;
    }
    *chosen = out;
    return true;
}

unsigned zenity_card_dialog_error() { return g_last_code; }

}  // namespace vantor::launcher::cards
