// Inside the gateway's server: the room that the request bodies in flight hold in memory together,
// shared by every connection of one server (the listener owns it, the request reader takes shares
// of it), within `ServerOptions::body_budget`. A body takes its share before any of it is read and
// keeps it until its request has been answered; bodies that do not fit wait in arrival order.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace kavrel::proxy {

namespace asio = boost::asio;

// I/O thread only.
class BodyBudget {
public:
    BodyBudget(std::size_t limit, std::function<void(std::size_t, std::size_t)> probe)
        : m_limit(limit), m_probe(std::move(probe)) {}

    // The share that gives itself back when it goes.
    class Share {
    public:
        Share() = default;
        Share(BodyBudget* budget, std::size_t amount) : m_budget(budget), m_amount(amount) {}
        Share(Share&& other) noexcept
            : m_budget(std::exchange(other.m_budget, nullptr)), m_amount(other.m_amount) {}
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                release();
                m_budget = std::exchange(other.m_budget, nullptr);
                m_amount = other.m_amount;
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
    };

    // A share of `amount`: at once when it fits and nobody waits before it, else once the bodies
    // before it have given back enough; none when that takes longer than `limit`, or when
    // `amount` is more than the whole budget.
    asio::awaitable<std::optional<Share>> take(std::size_t amount, std::chrono::milliseconds limit);
    // Whether a share of `amount` is taken at once.
    bool fits_now(std::size_t amount) const {
        return m_waiting.empty() && amount <= m_limit - m_held;
    }

private:
    struct Waiter;
    void give_back(std::size_t amount);
    // Lets in the waiters at the front that fit now.
    void admit_waiting();
    void changed();

    std::size_t m_limit;
    std::size_t m_held = 0;
    std::deque<Waiter*> m_waiting;
    std::function<void(std::size_t, std::size_t)> m_probe;
};

} // namespace kavrel::proxy
