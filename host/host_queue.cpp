/*
 * Starts one thread running the io_context, kept busy by the work guard until the destructor stops
 * and joins it.
 */
#include "host/host_queue.h"

namespace vesk::host {

HostQueue::HostQueue()
    : guard_(boost::asio::make_work_guard(context_)),
      scheduler_(context_),
      thread_([this] { context_.run(); }) {}

HostQueue::~HostQueue() {
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vesk::host
