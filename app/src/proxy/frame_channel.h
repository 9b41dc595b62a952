// A bounded channel of byte buffers between one sending thread and one receiving thread: the
// stream task that reads an upstream answer, and the reply body that writes to the client. A
// full channel makes the sender wait, so a slow client slows the upstream read instead of letting
// frames pile up; either side closing its end releases the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace kavrel::proxy {

class FrameChannel {
public:
    explicit FrameChannel(std::size_t capacity) : m_capacity(capacity) {}

    // Waits for room, then queues the frame. False (frame dropped) once the receiver has closed.
    bool send(std::string frame);
    // The sender is done: the receiver gets what is queued, then the end.
    void close_sender();

    enum class Receive { frame, closed, timed_out };
    // Waits at most `timeout` for the next frame; `closed` once the sender has closed and every
    // queued frame was taken.
    Receive receive(std::string& frame, std::chrono::milliseconds timeout);
    // Like `receive`, but takes every frame queued at that moment (up to about `max_bytes`, at
    // least one), appended to `frames` in order: a writer that fell behind catches up in one
    // write instead of one per frame.
    Receive receive_all(std::string& frames, std::size_t max_bytes,
                        std::chrono::milliseconds timeout);
    // The receiver has gone: queued frames are dropped and every later send fails.
    void close_receiver();
    bool receiver_closed() const;

    std::size_t queued() const;

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::condition_variable m_ready;
    std::deque<std::string> m_frames;
    bool m_sender_closed = false;
    bool m_receiver_closed = false;
};

} // namespace kavrel::proxy
