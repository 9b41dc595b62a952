// Inside the gateway's server: the room that the request bodies in flight hold in memory together,
// shared by every connection of one server (the listener owns it, the request reader takes shares
// of it). Small bodies (an agent's conversation as text) and large ones (images, files) wait for
// room in queues of their own: large bodies hold at most `ServerOptions::body_budget` together and
// take it first come first served, while small ones may use all that is free of that budget and
// of `small_body_reserve` beside it, so that a small body never waits behind a large one and the
// memory that bodies hold stays bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "proxy/gateway_server.h"

namespace kavrel::proxy {

namespace asio = boost::asio;

// I/O thread only.
class BodyBudget {
public:
    // Which room a body takes: a small one's (at most `ServerOptions::small_body_limit`) or a large
    // one's.
    enum class Size { small, large };

    explicit BodyBudget(const ServerOptions& options);

    // The share that gives itself back when it goes.
    class Share {
    public:
        Share() = default;
        Share(BodyBudget* budget, std::size_t amount, Size size)
            : m_budget(budget), m_amount(amount), m_size(size) {}
        Share(Share&& other) noexcept
            : m_budget(std::exchange(other.m_budget, nullptr)), m_amount(other.m_amount),
              m_size(other.m_size) {}
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                release();
                m_budget = std::exchange(other.m_budget, nullptr);
                m_amount = other.m_amount;
                m_size = other.m_size;
            }
            return *this;
        }
        ~Share() { release(); }
        // Keeps only `amount` of it (no more than it holds).
        void shrink(std::size_t amount);

    private:
        void release();
        BodyBudget* m_budget = nullptr;
        std::size_t m_amount = 0;
        Size m_size = Size::small;
    };

    // The largest small body.
    std::size_t small_body() const { return m_small_body; }
    Size size_of(std::size_t length) const {
        return length <= m_small_body ? Size::small : Size::large;
    }

    // A share of `amount` for a body of `size`: at once when it fits and no body of its size waits
    // before it, else once those before it have had theirs and enough has been given back. None
    // when that takes longer than `limit`, when `stop` (set while it waits) is called, or when
    // `amount` could never fit.
    asio::awaitable<std::optional<Share>> take(std::size_t amount, Size size,
                                               std::chrono::milliseconds limit,
                                               std::function<void()>& stop);
    // Whether such a share is taken at once.
    bool fits_now(std::size_t amount, Size size) const;

private:
    struct Waiter;
    bool fits(std::size_t amount, Size size) const;
    std::deque<Waiter*>& waiting(Size size) {
        return size == Size::small ? m_small_waiting : m_large_waiting;
    }
    void hold(std::size_t amount, Size size);
    void give_back(std::size_t amount, Size size);
    // Lets in the waiters at the front of each queue that fit now, the small ones first.
    void admit_waiting();
    void changed();

    const std::size_t m_large_limit; // what large bodies hold together at most
    const std::size_t m_limit;       // what all bodies hold together at most
    const std::size_t m_small_body;
    std::size_t m_held = 0;
    std::size_t m_held_large = 0;
    std::deque<Waiter*> m_small_waiting;
    std::deque<Waiter*> m_large_waiting;
    std::function<void(const BodiesInFlight&)> m_probe;
};

} // namespace kavrel::proxy
