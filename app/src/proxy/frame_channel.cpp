// The bounded frame channel (see frame_channel.h).
#include "proxy/frame_channel.h"

#include <utility>

namespace kavrel::proxy {

// Blocks on m_room while the queue holds m_capacity frames; close_receiver wakes it, and the check
// after the wait makes the send fail instead of queueing into a channel nobody reads.
bool FrameChannel::send(std::string frame) {
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [&] { return m_receiver_closed || m_frames.size() < m_capacity; });
    if (m_receiver_closed) {
        return false;
    }
    m_frames.push_back(std::move(frame));
    lock.unlock();
    // The lock is released first, so the woken receiver does not block straight away on the mutex.
    m_ready.notify_one();
    return true;
}

void FrameChannel::close_sender() {
    {
        std::lock_guard lock(m_mutex);
        m_sender_closed = true;
    }
    m_ready.notify_all();
}

FrameChannel::Receive FrameChannel::receive(std::string& frame, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Times out only if nothing is queued and the sender is still open. Frames queued before
    // close_sender are still handed out, because emptiness is checked before `closed`.
    if (!m_ready.wait_for(lock, timeout, [&] { return !m_frames.empty() || m_sender_closed; })) {
        return Receive::timed_out;
    }
    if (m_frames.empty()) {
        return Receive::closed;
    }
    frame = std::move(m_frames.front());
    m_frames.pop_front();
    lock.unlock();
    m_room.notify_one();
    return Receive::frame;
}

FrameChannel::Receive FrameChannel::receive_all(std::string& frames, std::size_t max_bytes,
                                                std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_ready.wait_for(lock, timeout, [&] { return !m_frames.empty() || m_sender_closed; })) {
        return Receive::timed_out;
    }
    if (m_frames.empty()) {
        return Receive::closed;
    }
    std::size_t taken = 0;
    do {
        frames += m_frames.front();
        m_frames.pop_front();
        ++taken;
    } while (!m_frames.empty() && frames.size() + m_frames.front().size() <= max_bytes);
    lock.unlock();
    if (taken == 1) {
        m_room.notify_one();
    } else {
        m_room.notify_all();
    }
    return Receive::frame;
}

void FrameChannel::close_receiver() {
    {
        std::lock_guard lock(m_mutex);
        m_receiver_closed = true;
        // Drops frames the receiver will never take; notify_all then releases a sender blocked on
        // room.
        m_frames.clear();
    }
    m_room.notify_all();
}

bool FrameChannel::receiver_closed() const {
    std::lock_guard lock(m_mutex);
    return m_receiver_closed;
}

std::size_t FrameChannel::queued() const {
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

} // namespace kavrel::proxy
