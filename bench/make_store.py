#!/usr/bin/env python3
"""Makes a data directory of many entries for the benchmarks, seeded, so that
two runs with the same options make the same entries.

    bench/make_store.py DIR [--entries N] [--value-bytes B] [--kind words|notes]
                            [--seed S] [--connections C]

`words`: values of random lower-case words (of 8 letters on average)
of about `--value-bytes` bytes; `notes`: short English-like notes (a few sentences from
a fixed vocabulary, common words far more often than rare ones; about
`--value-bytes` bytes, default 160 for notes). Keys are `bench:e0000000`
onwards. The entries are put through the daemon's /cli (a `zelvane serve` of
its own at `--fsync never`, several kept-alive connections at once), which is
the quickest way a user has to fill a data directory; the daemon is stopped
at the end. DIR must not hold a store yet."""
import argparse
import random
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "startup"))
from daemon import Daemon  # noqa: E402

LETTERS = "abcdefghijklmnopqrstuvwxyz"

VOCABULARY = (
    "the of and to in is for on that with as was it by be are this from at or an have not which but all were "
    "when we there can more if no out so said what up its about into than them only other new some could time "
    "these two may then do first any my now such like our over man me even most made after also did many before "
    "must through back years where much your way well down should because each just those people how too little "
    "state good very make world still own see men work long get here between both life being under never day same "
    "another know while last might us great old year off come since against go came right used take three build "
    "test release branch merge commit deploy review fix bug error timeout retry cache index query search store "
    "memory server client request response config setting flag option value key entry table column schema "
    "migration rollback backup restore checksum hash token session user account login password permission "
    "module package library dependency version update upgrade patch feature task plan goal decision lesson fact "
    "note agent model prompt context window budget limit queue worker thread lock mutex latency throughput disk "
    "network socket port endpoint route handler parser decoder encoder format json yaml toml file path folder "
    "repository pipeline job runner script command shell terminal output input stream buffer chunk page record"
).split()


# Random bytes to letters, one in eight a space: words of random letters.
WORD_BYTES = bytes((ord(" ") if b % 8 == 0 else ord(LETTERS[b % 26])) for b in range(256))


def random_words(r, size):
    return " ".join(r.randbytes(size).translate(WORD_BYTES).decode().split())


def english_note(r, size):
    sentences, length = [], 0
    while length < size:
        count = r.randint(6, 16)
        # Zipf-like: the early words of the vocabulary come far more often.
        words = [VOCABULARY[min(int(r.paretovariate(1.1)) - 1, len(VOCABULARY) - 1)
                            if r.random() < 0.6 else r.randrange(len(VOCABULARY))] for _ in range(count)]
        sentence = " ".join(words).capitalize() + "."
        sentences.append(sentence)
        length += len(sentence) + 1
    return " ".join(sentences)


def entries(count, size, kind, seed):
    """Yields (key, value) in order; the same for the same arguments."""
    r = random.Random(seed)
    make = random_words if kind == "words" else english_note
    for i in range(count):
        yield f"bench:e{i:07d}", make(r, size)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--entries", type=int, default=20000)
    parser.add_argument("--value-bytes", type=int)
    parser.add_argument("--kind", choices=["words", "notes"], default="words")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--connections", type=int, default=6)
    args = parser.parse_args()
    size = args.value_bytes or (1024 if args.kind == "words" else 160)
    data = Path(args.dir)
    if (data / "zelvane.wal").exists():
        sys.exit(f"make_store: {data} holds a store already")
    data.mkdir(parents=True, exist_ok=True)

    source = entries(args.entries, size, args.kind, args.seed)
    lock = threading.Lock()
    failed = []

    with Daemon(data, "--fsync", "never") as first:
        def work(d):
            while not failed:
                with lock:
                    item = next(source, None)
                if item is None:
                    return
                try:
                    d.put(*item)
                except Exception as e:  # noqa: BLE001 - reported once below
                    failed.append(e)

        # One Daemon object per connection, on the same daemon.
        helpers = []
        for _ in range(args.connections - 1):
            helper = object.__new__(Daemon)
            helper.__dict__.update(first.__dict__)
            helper.conn = type(first.conn)("127.0.0.1", first.port, timeout=60)
            helpers.append(helper)
        threads = [threading.Thread(target=work, args=(d,)) for d in [first, *helpers]]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for h in helpers:
            h.conn.close()
    if failed:
        sys.exit(f"make_store: {failed[0]}")


if __name__ == "__main__":
    main()
