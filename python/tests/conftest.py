import os

import pytest


@pytest.fixture
def program():
    """The built program, for runs in processes of their own."""
    exe = os.environ.get("KOLVANE_EXE")
    if not exe:
        pytest.skip("KOLVANE_EXE not set")
    return exe
