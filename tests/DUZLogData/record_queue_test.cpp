// The hand-over queue of the recording: order, reuse of the image copies, and the memory bound.
#include "DUZLogData/DuzRecordQueue.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

CTgtImg Image(double pingTime, unsigned int lines) {
    CTgtImg image;
    image.pingTime = pingTime;
    image.AllocateBearingTable(64);
    image.AllocateData(lines, 64);
    image.data[0] = static_cast<unsigned char>(pingTime);
    return image;
}

CRecordQueue::Clock::time_point Soon() {
    return CRecordQueue::Clock::now() + boost::chrono::seconds(5);
}

// Jobs come out in the order they went in, starts and stops among the images; once the queue
// has been as deep as it gets, new images go into the blocks of earlier ones.
TEST(RecordQueue, KeepsOrderAndReusesTheCopies) {
    CRecordQueue queue;
    std::set<const unsigned char*> blocks;
    for (int round = 0; round < 3; ++round) {
        queue.PushStart("folder-" + std::to_string(round));
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(queue.PushImage(Image(10 * round + i, 32)));
        }
        queue.PushStop();
        SRecordJob* start = queue.Pop(Soon());
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->kind, SRecordJob::eStart);
        EXPECT_EQ(start->folder, "folder-" + std::to_string(round));
        std::vector<SRecordJob*> done{start};
        for (int i = 0; i < 4; ++i) {
            SRecordJob* job = queue.Pop(Soon());
            ASSERT_NE(job, nullptr);
            ASSERT_EQ(job->kind, SRecordJob::eImage);
            EXPECT_EQ(job->image.pingTime, 10 * round + i);
            EXPECT_EQ(job->image.data[0], static_cast<unsigned char>(10 * round + i));
            if (round == 0) {
                blocks.insert(job->image.data);
            } else {
                EXPECT_EQ(blocks.count(job->image.data), 1u) << "a new block in round " << round;
            }
            done.push_back(job);
        }
        SRecordJob* stop = queue.Pop(Soon());
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(stop->kind, SRecordJob::eStop);
        done.push_back(stop);
        for (SRecordJob* job : done) {
            queue.Release(job);
        }
    }
    EXPECT_EQ(queue.Queued(), 0u);
    EXPECT_EQ(queue.Pop(CRecordQueue::Clock::now()), nullptr);  // nothing queued: none in time
    queue.Close();
    EXPECT_TRUE(queue.Drained());
}

// Images are refused once they would pass the bound, taken again once a job is back, and an
// image of a new, larger geometry gives up the free copies of the old one to fit.
TEST(RecordQueue, HoldsNoMoreThanItsBound) {
    const std::uint64_t small = CRecordQueue::ImageBytes(Image(0, 32));
    const std::uint64_t large = CRecordQueue::ImageBytes(Image(0, 96));
    ASSERT_GT(large, 2 * small);
    CRecordQueue queue(3 * small);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.PushImage(Image(i, 32)));
    }
    EXPECT_FALSE(queue.PushImage(Image(3, 32)));
    EXPECT_EQ(queue.HeldBytes(), 3 * small);
    queue.PushStop();  // never refused
    std::vector<SRecordJob*> popped;
    for (int i = 0; i < 4; ++i) {
        popped.push_back(queue.Pop(Soon()));
        ASSERT_NE(popped.back(), nullptr);
    }
    EXPECT_EQ(popped[2]->image.pingTime, 2.0);
    EXPECT_EQ(popped[3]->kind, SRecordJob::eStop);
    queue.Release(popped[0]);
    EXPECT_TRUE(queue.PushImage(Image(4, 32)));
    EXPECT_FALSE(queue.PushImage(Image(5, 32)));
    for (SRecordJob* job : {popped[1], popped[2], popped[3]}) {
        queue.Release(job);
    }
    EXPECT_LE(queue.HeldBytes(), queue.Limit());
    // The larger image fits only once the free small copies are given up.
    queue.SetLimit(large + small);
    EXPECT_TRUE(queue.PushImage(Image(6, 96)));
    EXPECT_LE(queue.HeldBytes(), queue.Limit());
    SRecordJob* job = queue.Pop(Soon());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->image.pingTime, 4.0);
    queue.Release(job);
    job = queue.Pop(Soon());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->image.pingTime, 6.0);
    EXPECT_EQ(job->image.numRangeLines, 96u);
    queue.Release(job);
}

}  // namespace
