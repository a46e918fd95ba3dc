// Anchor of the test-support library; its helpers are the headers beside it.
