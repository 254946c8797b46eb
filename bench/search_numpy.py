#!/usr/bin/python3
"""Brute-force baseline for bench_engine's search figures.

Reads the same embeddings and query that the benchmark searched (raw
little-endian float32 files), and prints the BLAS library NumPy loaded and
the best time, in seconds, of
  matvec  the matrix-vector product M @ q, and
  cosine  the whole brute-force search: M @ q, divided by the norms, top 10.
The BLAS is whichever libblas.so.3 the loader finds first: bench_engine runs
this script once with Debian's reference BLAS and once with OpenBLAS
(libopenblas0-pthread) by putting the library's directory on
LD_LIBRARY_PATH. Thread counts are left alone, so OpenBLAS uses every core.
Usage: search_numpy.py MATRIX QUERY ROWS DIMS
"""
import sys
import time

import numpy as np


def best(fn, repeats=15):
    fn()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def loaded_blas():
    """The BLAS shared libraries mapped into this process."""
    found = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if "blas" in path.rsplit("/", 1)[-1]:
                found.add(path)
    return ",".join(sorted(found)) or "none"


def main():
    matrix_path, query_path, rows, dims = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    m = np.fromfile(matrix_path, dtype="<f4").reshape(rows, dims)
    q = np.fromfile(query_path, dtype="<f4")

    def matvec():
        return m @ q

    def cosine():
        dots = m @ q
        norms = np.sqrt(np.einsum("ij,ij->i", m, m)) * np.sqrt(q @ q)
        scores = dots / norms
        top = np.argpartition(-scores, 10)[:10]
        return top[np.argsort(-scores[top])]

    matvec_time = best(matvec)
    cosine_time = best(cosine)
    print(f"blas {loaded_blas()}")
    print(f"matvec {matvec_time:.9f}")
    print(f"cosine {cosine_time:.9f}")


if __name__ == "__main__":
    main()
