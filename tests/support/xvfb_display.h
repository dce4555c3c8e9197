// A private X display for one test process: Xvfb started with -displayfd (the server picks a
// free display number and reports it), 24-bit, fixed DPI; DISPLAY points at it until the server
// is stopped. The server has none of this process's descriptors and ends with this process,
// however that ends. Tests that open windows link vantor_xvfb_main, which starts one per test process
// (CTest runs each discovered test as its own process, so parallel tests never share a display).
#pragma once

#include <string>
#include <sys/types.h>

namespace vantor::testing {

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay() { stop(); }
    // Starts the server (1920x1080x24, 96 DPI unless given) and sets DISPLAY; false with a
    // reason when Xvfb cannot start or reports no display within a minute.
    bool start(std::string* error, int width = 1920, int height = 1080, int dpi = 96);
    // Stops the server and reaps it (killed when it has not ended ten seconds after SIGTERM).
    void stop();
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace vantor::testing
