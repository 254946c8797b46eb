"""The `zelvane` command: the console script the wheel puts on the path.

The whole command runs inside this interpreter through `_zelvane.run_cli`.
"""
import sys

import _zelvane


def main():
    sys.exit(_zelvane.run_cli(sys.argv))


if __name__ == "__main__":
    main()
