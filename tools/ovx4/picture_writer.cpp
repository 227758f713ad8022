/*
 * Draws sonar images to numbered PNG files on a few worker threads, so that the caller of Add
 * waits only when the queue is full. Add copies the image into the queue, and Run takes it out,
 * draws it and returns the copy to a spare list for reuse. One mutex guards the queue, the spares,
 * the count and the error text. Finish lets the workers empty the queue before it joins them, so
 * the count is final once it has done so.
 */
#include "ovx4/picture_writer.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "ovx4/fan_image.h"

namespace ovx4tool {

PictureWriter::PictureWriter(std::string folder, int width)
    : folder_(std::move(folder)), width_(width) {
    // hardware_concurrency may return 0, which still gives one thread; 6 gives 3, and 16 is capped
    // at 4.
    const unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    for (unsigned i = 0; i < n; ++i) {
        threads_.emplace_back([this] { Run(); });
    }
}

void PictureWriter::Add(const CTgtImg& image, uint64_t number) {
    std::unique_lock<std::mutex> lock(mu_);
    // Finish also wakes this wait, and the image is then dropped without an error.
    room_.wait(lock, [&] { return queue_.size() < kDepth || finished_; });
    if (finished_) {
        return;
    }
    std::unique_ptr<CTgtImg> copy;
    if (!spare_.empty()) {
        copy = std::move(spare_.back());
        spare_.pop_back();
    } else {
        copy.reset(new CTgtImg());
    }
    *copy = image;
    queue_.emplace_back(std::move(copy), number);
    work_.notify_one();
}

void PictureWriter::Finish() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (finished_) {
            return;
        }
        finished_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    // Joined with mu_ released, since the workers need it to finish their last images.
    for (std::thread& t : threads_) {
        t.join();
    }
}

uint64_t PictureWriter::Written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
}

std::string PictureWriter::TakeError() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string e;
    // Leaves error_ empty, so the next failure can be recorded.
    e.swap(error_);
    return e;
}

void PictureWriter::Run() {
    for (;;) {
        std::unique_ptr<CTgtImg> image;
        uint64_t number = 0;
        {
            std::unique_lock<std::mutex> lock(mu_);
            work_.wait(lock, [&] { return !queue_.empty() || finished_; });
            // Empty here implies finished_; images still queued at Finish are drawn first.
            if (queue_.empty()) {
                return;
            }
            image = std::move(queue_.front().first);
            number = queue_.front().second;
            queue_.pop_front();
        }
        room_.notify_one();
        // Number 7 gives play_000007.png; even a 20-digit number fits the buffer.
        char name[48];
        std::snprintf(name, sizeof(name), "play_%06llu.png",
                      static_cast<unsigned long long>(number));
        std::string error;
        bool ok = false;
        try {  // nothing may leave the thread
            ok = WriteFanPng(*image, (boost::filesystem::path(folder_) / name).string(), width_,
                             &error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Locked again only now, so the workers draw in parallel.
        std::lock_guard<std::mutex> lock(mu_);
        if (ok) {
            ++written_;
        } else if (error_.empty()) {
            error_ = error;
        }
        spare_.push_back(std::move(image));
    }
}

}  // namespace ovx4tool
