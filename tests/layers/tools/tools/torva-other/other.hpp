// Another tool's header.
#pragma once
