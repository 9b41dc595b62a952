// The room that the request bodies in flight hold together: shares taken at once or after a wait
// in arrival order, given back when they go.
#include "proxy/body_budget.h"

#include <algorithm>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kavrel::proxy {

struct BodyBudget::Waiter {
    std::size_t amount;
    asio::steady_timer& timer;
    bool admitted = false;
};

void BodyBudget::Share::shrink(std::size_t amount) {
    if (m_budget && amount < m_amount) {
        m_budget->give_back(m_amount - amount);
        m_amount = amount;
    }
}

void BodyBudget::Share::release() {
    if (auto* budget = std::exchange(m_budget, nullptr)) {
        budget->give_back(m_amount);
    }
}

asio::awaitable<std::optional<BodyBudget::Share>>
BodyBudget::take(std::size_t amount, std::chrono::milliseconds limit) {
    if (amount > m_limit) {
        co_return std::nullopt;
    }
    if (fits_now(amount)) {
        m_held += amount;
        changed();
        co_return Share(this, amount);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    Waiter waiter{amount, timer};
    m_waiting.push_back(&waiter);
    changed();
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (waiter.admitted) {
        co_return Share(this, amount);
    }
    // Its time is up; those behind it may fit now.
    std::erase(m_waiting, &waiter);
    admit_waiting();
    changed();
    co_return std::nullopt;
}

void BodyBudget::give_back(std::size_t amount) {
    m_held -= amount;
    admit_waiting();
    changed();
}

void BodyBudget::admit_waiting() {
    while (!m_waiting.empty() && m_waiting.front()->amount <= m_limit - m_held) {
        Waiter* waiter = m_waiting.front();
        m_waiting.pop_front();
        m_held += waiter->amount;
        waiter->admitted = true;
        waiter->timer.cancel();
    }
}

void BodyBudget::changed() {
    if (m_probe) {
        m_probe(m_held, m_waiting.size());
    }
}

} // namespace kavrel::proxy
