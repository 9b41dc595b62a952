// The room that the request bodies in flight hold together: shares taken at once or after a wait in
// their size's queue, given back when they go.
#include "proxy/body_budget.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kavrel::proxy {

struct BodyBudget::Waiter {
    std::size_t amount;
    Size size;
    asio::steady_timer& timer;
    bool admitted = false;
};

// m_limit is the budget plus the small reserve, and m_large_limit is the budget alone. With a
// budget of 64 and a reserve of 8, large bodies together stay at or under 64, and all bodies
// together at or under 72. That leaves at least 8 free for small bodies even when large ones hold
// their whole budget.
BodyBudget::BodyBudget(const ServerOptions& options)
    : m_large_limit(options.body_budget), m_limit(options.body_budget + options.small_body_reserve),
      m_small_body(options.small_body_limit), m_probe(options.body_budget_probe) {}

// The difference goes back through give_back, which may let waiters in. An `amount` at or above
// what the share holds changes nothing, and so does a released or moved-from share.
void BodyBudget::Share::shrink(std::size_t amount) {
    if (m_budget && amount < m_amount) {
        m_budget->give_back(m_amount - amount, m_size);
        m_amount = amount;
    }
}

// Exchanging the budget for null makes a second release, or one on a moved-from share, give back
// nothing.
void BodyBudget::Share::release() {
    if (auto* budget = std::exchange(m_budget, nullptr)) {
        budget->give_back(m_amount, m_size);
    }
}

// hold runs only after fits, so m_held ≤ m_limit and m_held_large ≤ m_large_limit always hold, and
// neither subtraction wraps. Example with limits 72 and 64: large bodies hold 64 and small ones 4.
// A small body of 4 fits (4 ≤ 72 − 68), but a large body of 1 does not (1 ≤ 64 − 64 fails).
bool BodyBudget::fits(std::size_t amount, Size size) const {
    // Large bodies never take the room beside their budget that is the small ones' alone.
    return amount <= m_limit - m_held &&
           (size == Size::small || amount <= m_large_limit - m_held_large);
}

// Only the queue of the body's own size is checked. A body does not pass one of its size already
// waiting, and a small body never waits because a large one does.
bool BodyBudget::fits_now(std::size_t amount, Size size) const {
    const auto& queue = size == Size::small ? m_small_waiting : m_large_waiting;
    return queue.empty() && fits(amount, size);
}

asio::awaitable<std::optional<BodyBudget::Share>> BodyBudget::take(std::size_t amount, Size size,
                                                                   std::chrono::milliseconds limit,
                                                                   std::function<void()>& stop) {
    // An amount over its size's ceiling would never fit, even with nothing held. It fails at once
    // rather than sit at the front of its queue until `limit`, blocking everyone behind it.
    if (amount > (size == Size::small ? m_limit : m_large_limit)) {
        co_return std::nullopt;
    }
    if (fits_now(amount, size)) {
        hold(amount, size);
        changed();
        co_return Share(this, amount, size);
    }
    // The timer is both the deadline and the wake-up: admit_waiting cancels it to resume this
    // coroutine.
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    Waiter waiter{amount, size, timer};
    waiting(size).push_back(&waiter);
    changed();
    // The lambda refers to this frame's timer, so it is cleared right after the wait, before the
    // timer goes away.
    stop = [&timer] { timer.cancel(); };
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    stop = nullptr;
    // Admission is checked before anything else. A waiter admitted just as its time ran out keeps
    // its share, because admit_waiting has already held the amount and taken it off the queue.
    if (waiter.admitted) {
        co_return Share(this, amount, size);
    }
    // Its time is up, or it was stopped; those behind it may fit now.
    std::erase(waiting(size), &waiter);
    // A waiter at the front that leaves may unblock smaller ones queued behind it.
    admit_waiting();
    changed();
    co_return std::nullopt;
}

void BodyBudget::hold(std::size_t amount, Size size) {
    m_held += amount;
    if (size == Size::large) {
        m_held_large += amount;
    }
}

void BodyBudget::give_back(std::size_t amount, Size size) {
    m_held -= amount;
    if (size == Size::large) {
        m_held_large -= amount;
    }
    admit_waiting();
    changed();
}

void BodyBudget::admit_waiting() {
    // Room that comes free goes to small waiters before large ones.
    for (auto* queue : {&m_small_waiting, &m_large_waiting}) {
        // Each queue stops at its first waiter that does not fit, so no later, smaller waiter
        // jumps ahead.
        while (!queue->empty() && fits(queue->front()->amount, queue->front()->size)) {
            Waiter* waiter = queue->front();
            queue->pop_front();
            hold(waiter->amount, waiter->size);
            waiter->admitted = true;
            waiter->timer.cancel();
        }
    }
}

void BodyBudget::changed() {
    // The probe gets the totals after every change: a share taken, a waiter queued or gone, or
    // room given back.
    if (m_probe) {
        m_probe({.held = m_held,
                 .held_large = m_held_large,
                 .waiting = m_small_waiting.size() + m_large_waiting.size()});
    }
}

} // namespace kavrel::proxy
