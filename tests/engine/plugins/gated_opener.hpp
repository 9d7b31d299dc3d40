#pragma once
// A URL opener that holds the URL until the test lets it go (or two seconds pass, so that a call
// that waits for it ends), as a system handler that takes long does. Its gate tells the test when
// the handler's thread has entered it, what thread that was, and when the opener is gone: the
// plug-in's openings own it, so it goes once the last handler's thread is done with them.

#include "tarvo/plugins/url_launcher_plugin.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace tarvo::plugins::test {

class GatedOpener final : public UrlOpener {
public:
    struct Gate {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> entered;
        std::promise<std::thread::id> openedOn;
        std::promise<void> gone;
    };

    explicit GatedOpener(std::shared_ptr<Gate> gate) : _gate(std::move(gate)) {}
    ~GatedOpener() override { _gate->gone.set_value(); }
    GatedOpener(const GatedOpener&) = delete;
    GatedOpener& operator=(const GatedOpener&) = delete;

    bool open(const std::string&) override {
        _gate->entered.set_value();
        _gate->released.wait_for(std::chrono::seconds(2));
        _gate->openedOn.set_value(std::this_thread::get_id());
        return true;
    }

private:
    std::shared_ptr<Gate> _gate;
};

}  // namespace tarvo::plugins::test
