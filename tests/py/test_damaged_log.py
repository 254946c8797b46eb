"""A log damaged in the middle is refused, not cut: the command that needed
the daemon says where the damage is and how to go on, and the log keeps every
byte until someone cuts it by hand."""
import os
import subprocess

from test_daemon_on_demand_cli import data  # noqa: F401 (a fixture)


def run(zelvane_command, *args, data, env):
    return subprocess.run([zelvane_command, *args, "--data-dir", str(data)], capture_output=True, text=True,
                          env=env, timeout=120)


def test_a_flipped_byte_in_the_middle_of_the_log_is_refused_and_nothing_is_cut(zelvane_command, data, tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELVANE_")}
    env["ZELVANE_NAMESPACE"] = "shop"
    for i in range(20):
        done = run(zelvane_command, "put", f"shop:note:{i}", "value %d" % i * 40, data=data, env=env)
        assert done.returncode == 0, done.stderr
    assert run(zelvane_command, "stop", data=data, env=env).returncode == 0
    log = data / "zelvane.wal"
    damaged = bytearray(log.read_bytes())
    damaged[1000] ^= 0x10
    log.write_bytes(bytes(damaged))

    done = run(zelvane_command, "get", "shop:note:19", data=data, env=env)
    assert done.returncode == 1 and done.stdout == ""
    assert f"{log} is damaged: the record at offset " in done.stderr
    assert " whole record(s) follow from offset " in done.stderr
    assert "so this is not an incomplete final record and nothing was cut or added" in done.stderr
    assert log.read_bytes() == bytes(damaged)
    assert not any(p.name.startswith("zelvane.wal.cut-") for p in data.iterdir())

    # Cut at the offset the message names, the store opens with what came before.
    offset = int(done.stderr.split("cut it at offset ")[1].split(" ")[0])
    os.truncate(log, offset)
    done = run(zelvane_command, "get", "shop:note:0", data=data, env=env)
    assert done.returncode == 0, done.stderr
