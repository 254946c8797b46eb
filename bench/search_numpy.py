#!/usr/bin/python3
"""Brute-force baseline for bench_engine's search figures.

Reads the same embeddings and query that the benchmark searched (raw
little-endian float32 files), and prints the best time, in seconds, of
  matvec  the matrix-vector product M @ q, and
  cosine  the whole brute-force search: M @ q, divided by the norms, top 10.
Single-threaded: the BLAS thread counts are pinned to 1 before NumPy loads.
Usage: search_numpy.py MATRIX QUERY ROWS DIMS
"""
import os
import sys

for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import time  # noqa: E402

import numpy as np  # noqa: E402


def best(fn, repeats=15):
    fn()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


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

    print(f"matvec {best(matvec):.9f}")
    print(f"cosine {best(cosine):.9f}")


if __name__ == "__main__":
    main()
