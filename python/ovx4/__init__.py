"""Ovx4 for Python: DUZ recordings and live images of the Ovx4 sonar library.

Reading::

    rec = ovx4.open("recordings/")          # a file, a folder of files or a list of either
    for image in rec.sonar(1)[10:20]:
        image.samples                       # numpy lines x beams, uint8 or uint16
        image.bearings, image.ranges        # degrees per beam, metres per line
        image.ping_time, image.range_m

Live::

    with ovx4.Sequencer() as seq:
        seq.set_range(30.0)
        for image in seq.images(count=10):
            ...

Errors are ovx4.Error with the library's text; a damaged or cut-off file raises
ovx4.DamagedFileError with its path and the byte offset where it stops being readable.
"""

import bisect
import datetime
import os

from . import _ovx4
from ._ovx4 import DamagedFileError, Error, Image, library_version, simulator

__all__ = ["open", "Recording", "Image", "Sequencer", "Error", "DamagedFileError",
           "simulator", "library_version"]

_EPOCH = datetime.datetime(1980, 1, 1)


def _ping_time(self):
    """Ping time as a naive datetime in the local time the recording was made in."""
    return _EPOCH + datetime.timedelta(seconds=self.ping_time_s1980)


Image.ping_time = property(_ping_time)
Image.__repr__ = lambda self: (
    f"<ovx4.Image sonar {self.sonar_id} {self.ping_time:%Y-%m-%d %H:%M:%S.%f} "
    f"{self.samples.shape[0]}x{self.samples.shape[1]} range {self.range_m:.1f} m>")


def _duz_files(path):
    if isinstance(path, (list, tuple)):
        files = []
        for p in path:
            files.extend(_duz_files(p))
        return files
    path = os.fspath(path)
    if os.path.isdir(path):
        found = []
        for folder, _, names in os.walk(path):
            found.extend(os.path.join(folder, n) for n in names if n.lower().endswith(".duz"))
        return sorted(found)
    if not os.path.exists(path):
        raise FileNotFoundError(path)
    return [path]


def _damaged(path, offset, text):
    error = DamagedFileError(f"{path}: not readable from byte {offset}: {text}")
    error.path = path
    error.offset = offset
    return error


def open(path, strict=True):  # noqa: A001 - the module's entry point, like io.open
    """Opens a DUZ file, every .duz file below a folder (in name order), or a list of either.

    With strict (the default) a file that is damaged or cut off raises DamagedFileError; with
    strict=False its whole images are read and the damage is listed in Recording.damage.
    """
    readers = []
    damage = []
    for f in _duz_files(path):
        reader = _ovx4.FileReader(f)
        if reader.damage is not None:
            offset, text = reader.damage
            if strict:
                raise _damaged(f, offset, text)
            damage.append((f, offset, text))
        readers.append(reader)
    entries = [(r, i) for r in readers for i in range(len(r))]
    return Recording(entries, damage)


class Recording:
    """A sequence of images: len(), indexing, iteration and slicing by image number;
    between() by ping time, sonar() by sonar id."""

    def __init__(self, entries, damage=()):
        self._entries = entries
        self.damage = list(damage)  # (path, offset, text) of every damaged file (strict=False)

    def __len__(self):
        return len(self._entries)

    def __getitem__(self, key):
        if isinstance(key, slice):
            return Recording(self._entries[key], self.damage)
        reader, index = self._entries[key]
        return reader.read(index)

    def __iter__(self):
        for reader, index in self._entries:
            yield reader.read(index)

    @property
    def files(self):
        """The files the images come from, in order."""
        seen = []
        for reader, _ in self._entries:
            if not seen or seen[-1] != reader.path:
                seen.append(reader.path)
        return seen

    def sensor_records(self, number):
        """The sensor records stored before image `number`, as dicts (type, value, word, byte)."""
        reader, index = self._entries[number]
        return reader.sensor_records(index)

    def sonar(self, sonar_id):
        """The images of one sonar head (reads every image once to learn its sonar id)."""
        return Recording([e for e in self._entries if e[0].read(e[1]).sonar_id == sonar_id],
                         self.damage)

    def sonar_ids(self):
        """The sonar ids of the images, in order (reads every image once)."""
        return [r.read(i).sonar_id for r, i in self._entries]

    def between(self, start, end):
        """The images whose ping time t has start <= t < end (datetimes, or seconds since
        1980). Images are taken to be in ping time order, as recordings are written."""
        def seconds(t):
            if isinstance(t, datetime.datetime):
                return (t - _EPOCH).total_seconds()
            return float(t)
        times = _LazyTimes(self._entries)
        lo = bisect.bisect_left(times, seconds(start))
        hi = bisect.bisect_left(times, seconds(end))
        return Recording(self._entries[lo:hi], self.damage)


class _LazyTimes:
    """Ping times of a list of entries, read only where a search looks."""

    def __init__(self, entries):
        self._entries = entries

    def __len__(self):
        return len(self._entries)

    def __getitem__(self, i):
        reader, index = self._entries[i]
        return reader.read(index).ping_time_s1980


class Sequencer:
    """The library run live through its exported interface.

    Messages of the library arrive in a bounded queue of `queue_size` entries; when Python
    takes them more slowly than they come, the oldest are dropped and counted (`dropped`).
    Used as a context manager it starts the library on entry and stops it on exit.
    """

    def __init__(self, queue_size=32):
        self._live = _ovx4.Live(queue_size)
        self._types = _ovx4.CONFIG_TYPES

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self._live.start()

    def stop(self):
        self._live.stop()

    @property
    def running(self):
        return self._live.running

    @property
    def dropped(self):
        """Messages dropped because the queue was full (plus any of a malformed size)."""
        return self._live.dropped

    @property
    def received(self):
        """Messages the library delivered since the start, dropped ones included."""
        return self._live.received

    @property
    def last_number(self):
        """Number of the message get() returned last: 1 for the session's first delivered
        message, and so on; gaps are the dropped ones."""
        return self._live.last_number

    def wait_received(self, count, timeout):
        """Waits until `count` messages have been delivered in all; False after `timeout` s."""
        return self._live.wait_received(int(count), float(timeout))

    def _set(self, name, value=None):
        self._live.configure(self._types[name], value)

    def set_range(self, metres):
        self._set("range", float(metres))

    def set_gain(self, percent):
        self._set("gain", int(percent))

    def simulate_adc(self, on=True):
        self._set("simulate_adc", on)

    def record(self, folder=None, on=True):
        """Starts (or with on=False stops) recording; the day folders go inside `folder`."""
        if folder is not None:
            self._set("record_folder", os.path.join(os.fspath(folder), ""))
        self._set("record", on)

    def play(self, files, loop=False):
        """Plays DUZ files at the recorded pace; the images arrive as "play_image"."""
        self._set("play_files", [os.fspath(f) for f in _duz_files(files)])
        self._set("loop", loop)

    def play_file(self, index):
        self._set("play_file_index", int(index))

    def pause(self, on=True):
        self._set("pause", on)

    def stop_playback(self):
        self._set("stop_playback")

    def get(self, timeout=None):
        """The next message as (kind, payload), or None after `timeout` seconds. Kinds: "image"
        and "play_image" (an Image), "status" (the head's raw status packet, bytes), "record"
        (a dict about the recording file), "file_index" (int), "text" (str)."""
        return self._live.get(-1.0 if timeout is None else float(timeout))

    def __iter__(self):
        """Every message until the sequencer is stopped."""
        while True:
            message = self.get(0.5)
            if message is None:
                if not self.running:
                    return
                continue
            yield message

    def images(self, count=None, timeout=10.0, kinds=("image", "play_image")):
        """Images as they arrive, other messages skipped; ends after `count` images or when
        none came for `timeout` seconds."""
        taken = 0
        while count is None or taken < count:
            message = self.get(timeout)
            if message is None:
                return
            if message[0] in kinds:
                taken += 1
                yield message[1]
