import datetime
import os
import subprocess

import numpy as np
import pytest

import ovx4
from conftest import program
from pngread import read_rgb


def reference(tmp_path, duz):
    """What the C++ reader gives: per image its fields, bearing table and samples."""
    out = tmp_path / "reference"
    out.mkdir()
    subprocess.run([program("OVX4_REFERENCE"), str(duz), str(out)], check=True)
    images = []
    for line in (out / "images.txt").read_text().splitlines():
        f = line.split()
        number, sonar_id, lines, beams, bps = int(f[0]), int(f[1]), int(f[3]), int(f[4]), int(f[5])
        dtype = np.uint16 if bps == 2 else np.uint8
        samples = np.fromfile(out / f"{number}.samples", dtype=dtype).reshape(lines, beams)
        images.append(dict(sonar_id=sonar_id, ping_time=float(f[2]), last_range=float(f[6]),
                           bearing_table=np.array([float(x) for x in f[7:]]), samples=samples))
    return images


@pytest.fixture(params=["small", "live"])
def recording_file(request, test_data, live_recording):
    if request.param == "small":
        return test_data / "bad" / "whole.duz"
    return live_recording[1][0]


def test_every_image_equals_what_the_cpp_reader_gives(recording_file, tmp_path):
    expected = reference(tmp_path, recording_file)
    rec = ovx4.open(recording_file)
    assert len(rec) == len(expected) > 0
    for image, want in zip(rec, expected):
        assert image.sonar_id == want["sonar_id"]
        assert image.ping_time_s1980 == want["ping_time"]
        assert image.ping_time == datetime.datetime(1980, 1, 1) + datetime.timedelta(
            seconds=want["ping_time"])
        assert image.samples.dtype == want["samples"].dtype
        assert np.array_equal(image.samples, want["samples"])
        assert image.ranges[-1] == pytest.approx(want["last_range"])
        table = want["bearing_table"]
        if len(table) == len(image.bearings):
            # The table is in the comms library's unit, degrees or radians.
            assert (np.allclose(image.bearings, table)
                    or np.allclose(np.radians(image.bearings), table))


def test_fan_equals_the_exported_png(test_data, tmp_path):
    duz = test_data / "bad" / "whole.duz"
    out = tmp_path / "png"
    subprocess.run([program("OVX4_TOOL"), "export", str(duz), "--png", str(out), "--width",
                    "200"], check=True, capture_output=True)
    pictures = sorted(out.glob("*.png"))
    rec = ovx4.open(duz)
    assert len(pictures) == len(rec)
    for image, picture in zip(rec, pictures):
        assert np.array_equal(image.fan(200), read_rgb(picture)), picture.name


def test_slices_times_and_sonar_filter_select_the_right_images(live_recording):
    _, files = live_recording
    rec = ovx4.open(files[0].parent)  # a folder
    assert len(rec) == len(ovx4.open(files))
    ids = rec.sonar_ids()
    assert set(ids) == {1, 2}
    assert [i.sonar_id for i in rec.sonar(2)] == [2] * ids.count(2)
    assert len(rec[1:3]) == 2 and rec[1:3][0].ping_time == rec[1].ping_time
    assert rec[-1].ping_time == list(rec)[-1].ping_time
    times = [i.ping_time for i in rec]
    middle = rec.between(times[1], times[-1])
    assert [i.ping_time for i in middle] == times[1:-1]


DAMAGED = ["cut_in_image3_samples.duz", "cut_in_record_header.duz", "cut_after_sensor.duz",
           "cut_no_closing_marker.duz", "count_lines.duz", "count_zoom_width.duz",
           "count_sensor_keys.duz"]


@pytest.mark.parametrize("name", DAMAGED)
def test_a_damaged_file_raises_with_the_offset_where_its_whole_part_ends(name, test_data,
                                                                        tmp_path):
    damaged = test_data / "bad" / name
    with pytest.raises(ovx4.DamagedFileError) as raised:
        ovx4.open(damaged)
    error = raised.value
    assert error.path == str(damaged)
    assert f"byte {error.offset}" in str(error)
    # Without strict the whole images are read. Everything before the offset is whole records:
    # closed with the end marker, those bytes are a clean file starting with the same images.
    kept = ovx4.open(damaged, strict=False)
    assert kept.damage[0][1] == error.offset
    whole = tmp_path / "whole_part.duz"
    whole.write_bytes(damaged.read_bytes()[:error.offset] + b"\xde\xde")
    again = ovx4.open(whole)
    if name.startswith("count_"):
        # Damage in the middle of a file is crossed: the tolerant reader also holds the images
        # after it, and the whole part ends with the first records of the image it broke.
        again_by_time = {a.ping_time: a for a in again}
        pairs = [(again_by_time[b.ping_time], b) for b in kept if b.ping_time in again_by_time]
        assert pairs
    else:
        assert len(again) >= len(kept)
        pairs = list(zip(again, kept))
    for a, b in pairs:
        assert np.array_equal(a.samples, b.samples)


def test_errors_carry_the_library_text(test_data):
    with pytest.raises(ovx4.Error, match="File header version is incorrect"):
        ovx4.open(test_data / "bad" / "foreign.duz")
    with pytest.raises(ovx4.Error, match="No data in the file"):
        ovx4.open(test_data / "bad" / "empty.duz")
    with pytest.raises(FileNotFoundError):
        ovx4.open(os.path.join(str(test_data), "no such file.duz"))
