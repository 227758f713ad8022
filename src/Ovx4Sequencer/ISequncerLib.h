// The sequencer as the recorder and player sees it.
#ifndef OVX4_OVX4SEQUENCER_ISEQUNCERLIB_H_
#define OVX4_OVX4SEQUENCER_ISEQUNCERLIB_H_

// Implemented by the sequencer; the recorder and player hold only this interface and never own
// it. Both operations may be called from any thread.
class ISequncerLib {
  public:
    // Passes one message of the recorder or player to the host callback, unchanged. `data` needs
    // to stay valid only for the call.
    virtual void OnDuzMessage(unsigned int type, unsigned int length, const char* data) = 0;
    // Wakes the sequencer loop so that its next pass starts at once.
    virtual void NotifyEvent() = 0;

  protected:
    // Never destroyed through this interface.
    ~ISequncerLib() = default;
};

#endif  // OVX4_OVX4SEQUENCER_ISEQUNCERLIB_H_
