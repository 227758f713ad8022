import numpy as np

import ovx4
from conftest import IMAGES_PER_HEAD, WAIT_S, two_simulated_heads


def test_live_images_arrive_from_two_simulated_heads(live_recording):
    by_sonar, _ = live_recording
    assert sorted(by_sonar) == [1, 2]
    for sonar_id, images in by_sonar.items():
        assert len(images) >= IMAGES_PER_HEAD
        for image in images:
            lines, beams = image.samples.shape
            assert lines > 0 and beams > 0
            assert image.bearings.shape == (beams,)
            assert image.ranges.shape == (lines,)
            assert 9.0 < image.range_m <= 10.5
        times = [i.ping_time for i in images]
        assert times == sorted(times), f"sonar {sonar_id}: ping times go back"


def test_a_slow_reader_loses_the_oldest_messages_and_they_are_counted():
    two_simulated_heads()
    with ovx4.Sequencer(queue_size=2) as seq:
        assert seq.wait_received(40, WAIT_S), "the heads sent too little"
    # Stopped: nothing arrives any more. What is left are the newest two, the rest was dropped.
    numbers = []
    while seq.get(timeout=0) is not None:
        numbers.append(seq.last_number)
    assert numbers == [seq.received - 1, seq.received]
    assert seq.dropped == seq.received - 2


def test_settings_out_of_range_raise_with_the_library_code():
    two_simulated_heads()
    with ovx4.Sequencer() as seq:
        seq.set_gain(50)
        try:
            seq.set_gain(101)
        except ovx4.Error as e:
            assert "out of range" in str(e)
        else:
            raise AssertionError("gain 101 accepted")
    try:
        seq.set_gain(50)
    except ovx4.Error as e:
        assert "not started" in str(e)
    else:
        raise AssertionError("a setting was accepted while stopped")


def test_recorded_images_equal_the_live_ones(live_recording):
    # Each live image is a copy taken from a reused queue slot: later images must not have
    # changed it. The recording holds the same pings, with the background (samples below 3)
    # stored as zeros.
    by_sonar, files = live_recording
    assert files, "nothing was recorded"
    live = {(i.sonar_id, i.ping_time_s1980): i for images in by_sonar.values() for i in images}
    matched = 0
    for image in ovx4.open(files):
        twin = live.get((image.sonar_id, image.ping_time_s1980))
        if twin is not None:
            assert np.array_equal(image.samples, np.where(twin.samples < 3, 0, twin.samples))
            assert np.array_equal(image.bearings, twin.bearings)
            matched += 1
    assert matched >= 2


def test_playback_delivers_the_recorded_images(live_recording):
    _, files = live_recording
    recorded = {(i.sonar_id, i.ping_time_s1980): i for i in ovx4.open(files)}
    two_simulated_heads()
    played = []
    with ovx4.Sequencer(queue_size=len(recorded) + 8) as seq:
        seq.play(files)
        for image in seq.images(count=len(recorded), timeout=WAIT_S, kinds=("play_image",)):
            played.append(image)
        assert seq.dropped == 0
    assert len(played) == len(recorded)
    for image in played:
        twin = recorded[(image.sonar_id, image.ping_time_s1980)]
        assert np.array_equal(image.samples, twin.samples)
