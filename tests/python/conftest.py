"""Shared set-up of the Python tests: the programs to compare with, and one live recording made
through ovx4.Sequencer on two simulated heads (the library runs once per process, so the live
tests start it one after another)."""
import os
import pathlib
import time

import pytest

import ovx4

IMAGES_PER_HEAD = 4
WAIT_S = 60.0  # generous: the machine is shared


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(f"{variable} does not name a built program")
    return path


@pytest.fixture(scope="session")
def test_data():
    return pathlib.Path(os.environ.get("OVX4_TEST_DATA", pathlib.Path(__file__).parents[1] / "data"))


def two_simulated_heads():
    sim = ovx4.simulator()
    if sim is None:
        pytest.skip("the comms library in use has no head simulator")
    sim.reset()
    sim.add_head(1, 30, 0x7F000001)
    sim.add_head(2, 33, 0x7F000002)
    return sim


@pytest.fixture(scope="session")
def live_recording(tmp_path_factory):
    """Images from two simulated heads, recorded while they arrive: (images by sonar id, the
    recording's files)."""
    two_simulated_heads()
    folder = tmp_path_factory.mktemp("live")
    by_sonar = {}
    recorded = 0  # images in the recording file, as its latest report says
    with ovx4.Sequencer(queue_size=64) as seq:
        seq.set_range(10.0)
        seq.record(folder)
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            message = seq.get(timeout=WAIT_S)
            if message is None:
                break
            kind, payload = message
            if kind == "image":
                by_sonar.setdefault(payload.sonar_id, []).append(payload)
            elif kind == "record":
                recorded = payload["num_images"]
            if (len(by_sonar) == 2 and recorded >= 2
                    and all(len(v) >= IMAGES_PER_HEAD for v in by_sonar.values())):
                break
        seq.record(on=False)
    files = sorted(folder.rglob("*.duz"))
    return by_sonar, files
