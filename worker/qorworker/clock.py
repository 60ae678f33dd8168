"""The clock.  Every wait and deadline of the worker goes through these two names."""
import time

sleep = time.sleep
now = time.time
