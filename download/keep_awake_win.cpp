#include "keep_awake.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// SetThreadExecutionState holds the system awake for as long as the thread
// that asked lives or until it asks otherwise; the downloads come and go on
// threads of their own, so one thread of ours holds it for all of them.
class Holder {
public:
    void start()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = false;
        }
        m_thread = std::thread([this] {
            // The system stays awake; the display may sleep.
            SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop; });
            SetThreadExecutionState(ES_CONTINUOUS);
        });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

void keepAwake(bool on)
{
    // Never destroyed: a program that ends during a download (a second
    // Ctrl-C) must not wait for, or abort on, the holding thread.
    static Holder *holder = new Holder;
    if (on)
        holder->start();
    else
        holder->stop();
}

} // namespace platform
