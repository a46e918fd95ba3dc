// Anchor of the test-support library; the fixture writers live beside it.
